// Thread-safe store that compares MD5 digests of files by name. Listed
// entries come from hash-list files and from the reversibility data; computed
// entries arrive while files are hashed, and present names for files that are
// there but were not hashed (FromPresentFile). Once every listed entry is in,
// the owner closes the store (NoMoreHashFiles): from then on each computed
// digest or present name is compared at once, and Finish reports the listed
// entries nothing matched.
// Findings go to the error registry under the hash-list kind. A computed
// digest that differs from a listed one is always an error: against the
// source's own digests (ReportAsErrors) "files from output are not same as
// files from source", against a hash list "computed hashes are not same as
// hashes in hash files" with both digests beside the name.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/buffer.h"

class errors;

class hashes
{
public:
    struct value
    {
        enum flag : uint8_t
        {
            Matched = 1, // a computed digest of the same name arrived after the close
        };

        std::string Name; // relative path with '/' separators, compared byte by byte
        uint8_t MD5[16] = {};
        uint8_t Flags = 0;
    };

    // Orders entries by name alone, for the binary search of all entries of
    // one name in a sorted list.
    struct Hash_FileSearch
    {
        bool operator()(const value& entry, const std::string& name) const;
        bool operator()(const std::string& name, const value& entry) const;
    };

    explicit hashes(errors* errors_registry = nullptr);
    hashes(const hashes&) = delete;
    hashes& operator=(const hashes&) = delete;

    // Set by the owner. After the close, look computed digests up among the
    // computed entries kept before the close (the store then also stays
    // active without listed entries).
    std::atomic<bool> ComputedAsReference{false};
    // The listed entries are the source's own digests: every finding is an
    // error. Otherwise they come from hash lists: a differing digest is an
    // error, a file not listed or not present a warning.
    std::atomic<bool> ReportAsErrors{false};
    // Report files that no entry lists and listed entries that nothing
    // matched; when false only differing digests are reported (hash lists
    // read without the conformance check rarely name every file).
    std::atomic<bool> ReportCoverage{true};
    // Collect the names of files no entry lists in Unlisted instead of
    // reporting them.
    std::atomic<bool> CollectUnlisted{false};
    // Names collected under CollectUnlisted, in arrival order. The owner reads
    // it once the producers have stopped.
    std::vector<std::string> Unlisted;

    void FromHashFile(const buffer_base& name, const uint8_t md5[16]);
    void FromHashFile(const std::string& name, const uint8_t md5[16]);
    uint64_t FromHashFile_Count();
    // Withdraws the entries added after count (a file that proved not to be a
    // hash list). A count above the current one changes nothing.
    void FromHashFile_Resize(uint64_t count);
    void HashFiles_Add(const std::string& name);
    // A file that is there but was left out on purpose (its name begins with
    // a dot): its listed entries are not reported as missing, the owner says
    // why it is left out. Given before the close.
    void LeftOut_Add(const std::string& name);
    uint64_t HashFiles_Count() const { return hash_files_count_.load(); }
    void FromComputedHash(const std::string& name, const uint8_t md5[16]);
    // A file that is there without a digest to compare: not hashed (names
    // alone are checked), or hashed no further once it differed or failed,
    // which its own report says. It matches the entries of its name, and is
    // reported (or collected) as unlisted when none names it; nothing is
    // compared. Give each file once, by digest or by name.
    void FromPresentFile(const std::string& name);
    // After the close: a listed entry of that name holds another digest (the
    // comparison FromComputedHash reports). Reports nothing itself.
    bool ListedDiffers(const std::string& name, const uint8_t md5[16]);
    // Closes the store; true when listed entries exist afterwards.
    bool NoMoreHashFiles();
    // Reports the listed entries that no computed digest matched; with
    // ComputedAsReference, the computed entries kept before the close that
    // nothing matched after it (a source file that did not come back).
    void Finish();
    // Removes every listed entry whose digest is the MD5 of empty content.
    void RemoveEmptyFiles();
    // Converts listed names that are not valid UTF-8 from Windows-1252.
    void RepairFileNames();

    bool IsClosed() const { return closed_.load(); }

private:
    // Under the lock, after the close; a null md5 (a present file) matches
    // entries without comparing digests.
    void Compare(const std::string& name, const uint8_t* md5);
    bool IsHashFile(const std::string& name) const;             // under the lock
    void Report(uint8_t code, const std::string& name) const;
    void Report_Differs(const value& listed, const uint8_t md5[16]) const;

    std::mutex mutex_;
    std::vector<value> listed_;
    std::vector<value> computed_;
    std::vector<std::string> present_; // present names given before the close
    std::vector<std::string> hash_files_;
    std::vector<std::string> left_out_; // sorted at the close
    std::atomic<uint64_t> hash_files_count_{0};
    std::atomic<bool> closed_{false};
    errors* errors_;
};

bool operator<(const hashes::value& a, const hashes::value& b);
bool operator==(const hashes::value& a, const hashes::value& b);
