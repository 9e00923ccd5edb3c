/*
 * Each write goes to the file first and is then logged under the mutex with the input number of
 * that moment; Changed sorts a copy of the log.
 */
#include "formats/edit_record.h"

#include "core/filemap.h"

#include <algorithm>

int edit_record::Write(filemap& Map, uint64_t Begin, uint64_t End, const std::string& Name, uint64_t OrderNumber)
{
    // Done before the lock is taken, so that a slow write does not hold up threads writing other
    // files.
    if (WriteBack ? WriteBack(Map, Begin, End, Name) : Map.WriteBack(Begin, End))
        return 1;
    std::lock_guard<std::mutex> Lock(Mutex_);
    Changed_.push_back({Input_, OrderNumber, Name});
    return 0;
}

void edit_record::NextInput()
{
    std::lock_guard<std::mutex> Lock(Mutex_);
    Input_++;
}

std::vector<edit_record::file> edit_record::Changed() const
{
    std::vector<file> Files;
    {
        std::lock_guard<std::mutex> Lock(Mutex_);
        Files = Changed_;
    }
    // The files of a sequence are changed in the order their threads reach them.
    std::sort(Files.begin(), Files.end(), [](const file& a, const file& b) {
        return a.Input != b.Input ? a.Input < b.Input : a.OrderNumber < b.OrderNumber;
    });
    return Files;
}
