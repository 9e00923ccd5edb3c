// Every layout written through the transforms equals the plain reference
// writer: as one slice, as grids of slices whose boundaries fall at every
// phase of the packing units, with slices spanning several grid columns, and
// over planes full of junk from an earlier frame.
#include "transform_fixture.h"

#include "decode/transform/transform_base.h"

#include <gtest/gtest.h>
#include <set>

using namespace transform_test;

namespace
{

std::vector<uint64_t> Widths(const layout& l)
{
    if (l.pack == packing::V210)
        return {6, 12, 48, 96};
    return {1, 2, 3, 4, 5, 7, 8, 9, 10, 13, 31, 48, 97};
}

void ExpectLayout(const layout& l, uint64_t W, uint64_t H, const std::vector<slice>& slices, uint64_t n, uint64_t m, std::mt19937& rng)
{
    raw_frame frame;
    LayOut(frame, l, W, H, n);
    Junk(frame, rng);
    picture p = RandomPicture(l, W, H, rng);
    ASSERT_TRUE(Write(frame, l, p, slices, n, m)) << l.name;
    std::vector<uint8_t> expected = Reference(l, p);
    ASSERT_EQ(Diff(PlaneBytes(frame), expected), "") << l.name << " W " << W << " H " << H << " n " << n << " m " << m;

    // The same frame object again: every byte of the new frame is written.
    picture q = RandomPicture(l, W, H, rng);
    ASSERT_TRUE(Write(frame, l, q, slices, n, m));
    ASSERT_EQ(Diff(PlaneBytes(frame), Reference(l, q)), "") << l.name << " second frame, W " << W << " n " << n;
}

} // namespace

TEST(TransformLayouts, OneSliceEqualsTheReference)
{
    std::mt19937 rng(1);
    for (const layout& l : Layouts())
        for (uint64_t W : Widths(l))
        {
            SCOPED_TRACE(l.name);
            ExpectLayout(l, W, 3, Grid(1, 1), 1, 1, rng);
        }
}

TEST(TransformLayouts, SlicesEqualOneSliceAtEveryPhase)
{
    std::mt19937 rng(2);
    const std::vector<uint64_t> counts = {2, 3, 4, 5, 6, 7, 8};
    for (const layout& l : SeamLayouts())
    {
        std::set<uint64_t> phases;
        for (uint64_t W : Widths(l))
            for (uint64_t n : counts)
            {
                if (n > W)
                    continue;
                for (uint64_t i = 1; i < n; ++i)
                    phases.insert(i * W / n % 24);
                ExpectLayout(l, W, 4, Grid(n, 2), n, 2, rng);
            }
        // Boundaries met every phase modulo 2, 3, 4, 6 and 8.
        if (l.pack != packing::V210)
            EXPECT_EQ(phases.size(), 24u) << l.name;
        else
            EXPECT_GE(phases.size(), 6u);
    }
}

TEST(TransformLayouts, EveryLayoutInSlices)
{
    // Layouts without seams too: slices only change where lines start.
    std::mt19937 rng(3);
    for (const layout& l : Layouts())
        ExpectLayout(l, l.pack == packing::V210 ? 48 : 29, 5, Grid(3, 2), 3, 2, rng);
}

TEST(TransformLayouts, SliceSpanningSeveralColumns)
{
    // Columns 0-1 as one slice, then 2, then 3-5: each slice parks its seam
    // at its right boundary, and the boundaries inside a slice merge nothing
    // stale.
    std::mt19937 rng(4);
    std::vector<slice> slices = {{0, 2, 0, 1}, {2, 3, 0, 1}, {3, 6, 0, 1}, {0, 1, 1, 2}, {1, 6, 1, 2}};
    for (const layout& l : Layouts())
        for (uint64_t W : {uint64_t(48), uint64_t(97)})
        {
            if (l.pack == packing::V210 && W % 6)
                continue;
            ExpectLayout(l, W, 4, slices, 6, 2, rng);
        }
}

TEST(TransformLayouts, WholeLinesUnderASliceGrid)
{
    // The band path: planes made for 8 slices, written as full-width bands and
    // finalized with (1, 1).
    std::mt19937 rng(5);
    for (const layout& l : Layouts())
    {
        uint64_t W = l.pack == packing::V210 ? 96 : 37;
        raw_frame frame;
        LayOut(frame, l, W, 6, 8);
        Junk(frame, rng);
        picture p = RandomPicture(l, W, 6, rng);
        ASSERT_TRUE(Write(frame, l, p, Grid(1, 3), 1, 3));
        EXPECT_EQ(Diff(PlaneBytes(frame), Reference(l, p)), "") << l.name;
    }
}
