// One Matroska block on its way to a decoder. The reader creates it with one
// reference of its own, hands it to the track decoder and releases that
// reference; a decoder that keeps the block takes references through
// data_holder::Data and releases them when done, on any thread. The last
// release frees the block.
//
// The bytes stay in place in the whole-file mapping whenever the payload and
// the padding a decoder may read past it lie in the bytes the file map holds:
// a reference on the mapping keeps them valid while the reader maps the file
// again. Otherwise they are copied at once, on the reading thread, into a
// buffer from the pool, with the padding zeroed:
// - a window of a buffered read method slides on with the reader, and the
//   in-memory read reuses its block for the next file, so bytes are never
//   left there for a decoder thread to read later;
// - bytes outside what the map holds are read from the file with pread
//   (mapped files) or, when that is not possible, the block is unreadable:
//   its copy is all zeros and IsUnreadable tells the reader, which reports
//   it. Nothing is read past the map's available bytes.
#pragma once

#include "core/filemap.h"
#include "matroska/block_pool.h"
#include "decode/ffmpeg/data_holder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class block_data : public data_holder
{
public:
    // data and size: the payload; padding: bytes a decoder may read past it;
    // in_file: the caller found payload and padding inside the file, so the
    // bytes may stay in place (checked again here). map and pool may be null
    // (without a map the bytes are copied from data; without a pool the copy
    // buffer is not recycled). std::bad_alloc passes on.
    block_data(filemap* map, std::shared_ptr<block_pool> pool, const uint8_t* data, uint64_t size, uint64_t padding, bool in_file);
    block_data(const block_data&) = delete;
    block_data& operator=(const block_data&) = delete;

    const uint8_t* Data(bool force_copy) override;
    void Release() override;

    // Copies the payload into a pool buffer and zeroes the padding after it;
    // the block's bytes are the copy from then on.
    void Copy();

    uint64_t Size() const { return size_; }
    uint64_t Padding() const { return padding_; }
    // The bytes are a pool copy (not in place in the file).
    bool IsCopied();
    // The payload could not be read: its copy is zeros.
    bool IsUnreadable() const { return unreadable_; }
    // References not yet released, the reader's own included.
    uint64_t References() const { return references_.load(); }

private:
    ~block_data() override;

    // Where the file map holds the bytes [data, data + count) in memory now.
    bool InMemory(const uint8_t* data, uint64_t count) const;
    // Offset of data in the file when it addresses a byte of the file.
    bool FileOffset(const uint8_t* data, uint64_t& offset) const;

    const uint8_t* data_;
    filemap* map_;
    std::shared_ptr<block_pool> pool_;
    uint64_t size_;
    uint64_t padding_;
    filemap::mapping* mapping_ = nullptr;
    std::unique_ptr<uint8_t[]> pool_buffer_;
    uint64_t pool_buffer_capacity_ = 0;
    std::atomic<uint64_t> references_{1};
    bool unreadable_ = false;
    // Data may be asked for by several decoder threads; the first copy wins.
    std::mutex copy_mutex_;
};
