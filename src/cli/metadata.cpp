/*
 * Folds the text values of single frames into one summary per field, with frames accepted in any
 * order. Init fixes the field list, AddFrame grows or creates a run and joins it to the next one
 * when they touch, and Finish collapses what remains into Fields. Every step between two values
 * goes through CompareValues, and the mutex keeps these three calls from overlapping.
 */
#include "cli/metadata.h"

#include "cli/file_list.h"

#include <cstdlib>

namespace
{

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool SameShape(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    for (;;)
    {
        while (i < a.size() && IsDigit(a[i]))
            ++i;
        while (j < b.size() && IsDigit(b[j]))
            ++j;
        // Digits are already skipped on both sides, so reaching an end counts only when both texts
        // end: "a1" and "a" match, "a1" and "a1b" do not.
        if (i == a.size() || j == b.size())
            return i == a.size() && j == b.size();
        if (a[i] != b[j])
            return false;
        ++i, ++j;
    }
}

int metadata::TypedCompare(metadata_type::kind value_kind, const std::string& a, const std::string& b)
{
    switch (value_kind)
    {
    case metadata_type::UnsignedInteger:
    {
        unsigned long long x = std::strtoull(a.c_str(), nullptr, 10);
        unsigned long long y = std::strtoull(b.c_str(), nullptr, 10);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case metadata_type::Float:
    {
        double x = std::strtod(a.c_str(), nullptr);
        double y = std::strtod(b.c_str(), nullptr);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    default:
        return NaturalCompare(a, b);
    }
}

void metadata::CompareValues(kind& order, metadata_type::kind value_kind, const std::string& previous, const std::string& value)
{
    if (order == varying || previous == value)
        return;
    // A field that appears or disappears between two frames can't be ordered, nor can texts that
    // differ outside their digits.
    if (previous.empty() || value.empty() || (value_kind == metadata_type::Text && !SameShape(previous, value)))
    {
        order = varying;
        return;
    }
    // A result of 0 means two spellings of one number, such as "24" and "24.0" as Float, and
    // leaves the order as it was.
    int c = TypedCompare(value_kind, previous, value);
    if (c < 0)
        order = increasing;
    else if (c > 0)
        order = varying;
}

void metadata::Init(const std::vector<metadata_field>& field_list)
{
    std::lock_guard<std::mutex> lock(Mutex);
    Fields.clear();
    for (const metadata_field& f : field_list)
        Fields.push_back({f.Section, f.Name, f.Unit, f.Kind, f.Flags, f.Size, {}, {}, constant});
    Ranges.clear();
    FrameCount = 0;
    SingleRange = true;
}

// `b` must come after `a`. An increasing `b` makes a constant `a` increasing, then the step from
// the last value of `a` to the first of `b` is judged like any other, so this must run before
// LastValues is replaced.
void metadata::MergeRanges(range& a, const range& b)
{
    for (size_t i = 0; i < Fields.size(); ++i)
    {
        if (a.Orders[i] != varying && b.Orders[i] != constant)
            a.Orders[i] = b.Orders[i];
        CompareValues(a.Orders[i], Fields[i].Kind, a.LastValues[i], b.FirstValues[i]);
    }
    a.LastValues = b.LastValues;
    a.End = b.End;
}

void metadata::AddFrame(uint64_t n, std::vector<std::string> values, const std::vector<bool>* absent)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // upper_bound finds the first range starting after `n`, so the one before it is the only range
    // that can hold `n` or end at it.
    auto holder = Ranges.upper_bound(n);
    if (holder != Ranges.begin())
    {
        --holder;
        if (n < holder->second.End)
            return;
    }
    else
        holder = Ranges.end();

    values.resize(Fields.size());
    ++FrameCount;
    if (absent)
        for (size_t i = 0; i < Fields.size() && i < absent->size(); ++i)
            if ((*absent)[i])
                Fields[i].Flags &= uint8_t(~1u);

    if (holder != Ranges.end() && holder->second.End == n)
    {
        range& r = holder->second;
        for (size_t i = 0; i < Fields.size(); ++i)
            CompareValues(r.Orders[i], Fields[i].Kind, r.LastValues[i], values[i]);
        r.LastValues = std::move(values);
        ++r.End;
    }
    else
    {
        range r;
        r.End = n + 1;
        r.FirstValues = values;
        r.LastValues = std::move(values);
        r.Orders.assign(Fields.size(), constant);
        holder = Ranges.emplace(n, std::move(r)).first;
    }

    // The new frame may have closed a gap: with [0, 3) and [4, 6), frame 3 gives [0, 4), which now
    // touches 4 and becomes [0, 6).
    auto next = std::next(holder);
    if (next != Ranges.end() && next->first == holder->second.End)
    {
        MergeRanges(holder->second, next->second);
        Ranges.erase(next);
    }
}

void metadata::Finish()
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Must be decided before the loop below, which leaves a single range whatever the gaps were.
    if (Ranges.size() > 1 || (Ranges.size() == 1 && Ranges.begin()->first != 0))
        SingleRange = false;
    while (Ranges.size() > 1)
    {
        auto second = std::next(Ranges.begin());
        MergeRanges(Ranges.begin()->second, second->second);
        Ranges.erase(second);
    }
    if (Ranges.empty())
        return;
    const range& r = Ranges.begin()->second;
    for (size_t i = 0; i < Fields.size(); ++i)
    {
        Fields[i].FirstValue = r.FirstValues[i];
        Fields[i].LastValue = r.LastValues[i];
        Fields[i].Order = r.Orders[i];
    }
}
