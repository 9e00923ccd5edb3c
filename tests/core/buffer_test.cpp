/*
 * Pins down who owns the memory behind buffer, which holds a block of its own, and buffer_or_view,
 * which holds either its own block or a pointer to bytes of others. The tests compare addresses as
 * well as contents, because a needless copy or a block kept by two owners would not show in the
 * bytes. Indexing gives a pointer at an offset, hence *b[3] for a value.
 */
#include "core/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace
{

const uint8_t kBytes[] = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(Buffer, EmptyStatesAndBoolConversion)
{
    buffer b;
    b.Create(0);
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_TRUE(b.Empty());
    EXPECT_FALSE(bool(b));

    buffer_or_view o;
    // Unlike buffer, this type has a non-null address and counts as owner even at size 0, so
    // emptiness has to be judged by the size and not by the pointer.
    o.Create(0);
    EXPECT_NE(o.Data(), nullptr);
    EXPECT_TRUE(o.Empty());
    EXPECT_FALSE(bool(o));
    EXPECT_TRUE(o.IsOwned());

    buffer_base base(kBytes, 0);
    EXPECT_TRUE(base.Empty());
    EXPECT_FALSE(bool(base));
}

TEST(Buffer, CopiesAreDeepAndSelfCopyIsSafe)
{
    buffer a(buffer_view(kBytes, sizeof(kBytes)));
    buffer b(a);
    EXPECT_NE(a.Data(), b.Data());
    EXPECT_EQ(0, std::memcmp(b.Data(), kBytes, sizeof(kBytes)));
    b = b;
    EXPECT_EQ(0, std::memcmp(b.Data(), kBytes, sizeof(kBytes)));

    // Re-creating from a range of its own bytes allocates before freeing.
    b.Create(b.Data() + 2, 4);
    // Offset 2 holds 3, so the four bytes are 3, 4, 5, 6.
    ASSERT_EQ(b.Size(), 4u);
    EXPECT_EQ(*b[0], 3);
    EXPECT_EQ(*b[3], 6);

    buffer c;
    c = std::move(a);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Size(), 0u);
    EXPECT_EQ(c.Size(), sizeof(kBytes));
}

TEST(Buffer, ResizeKeepsBlockWhenShrinkingAndCopiesWhenGrowing)
{
    buffer b(buffer_view(kBytes, sizeof(kBytes)));
    const uint8_t* block = b.Data();
    b.Resize(3);
    EXPECT_EQ(b.Data(), block);
    EXPECT_EQ(b.Size(), 3u);
    // Only the 3 bytes still in use before the growth are compared; the test expects nothing of
    // the 13 new ones.
    b.Resize(16);
    EXPECT_EQ(b.Size(), 16u);
    EXPECT_EQ(0, std::memcmp(b.Data(), kBytes, 3));
    b.Resize(0);
    EXPECT_EQ(b.Data(), nullptr);
}

TEST(Buffer, BoundedWritesStopAtTheEnd)
{
    buffer b;
    b.Create(8);
    std::memset(b.Data(), 0xAA, 8);
    struct
    {
        // From offset 6 of 8, 2 of the 10 bytes fit. At 8 and 9 nothing fits, and 8 - 9 must not
        // wrap to a huge count.
        uint64_t offset, count, expected;
    } cases[] = {{0, 3, 3}, {6, 10, 2}, {8, 1, 0}, {9, 1, 0}};
    for (auto& c : cases)
        EXPECT_EQ(b.SetZero(c.offset, c.count), c.expected) << c.offset;
    EXPECT_EQ(*b[3], 0xAA);
    EXPECT_EQ(*b[6], 0);

    buffer_view source(kBytes, sizeof(kBytes));
    EXPECT_EQ(b.CopyLimit(5, source), 3u);
    // 1, 2, 3 went to offsets 5 to 7.
    EXPECT_EQ(*b[7], 3);
    EXPECT_EQ(b.CopyLimit(8, source), 0u);
    EXPECT_EQ(b.CopyLimit(100, source), 0u);
    EXPECT_EQ(b.CopyLimit(source), 8u);
}

TEST(Buffer, StringConversionKeepsZeroBytes)
{
    const uint8_t zeros[3] = {0, 0, 0};
    // The length decides, not the first zero byte.
    std::string s = buffer_view(zeros, 3);
    EXPECT_EQ(s.size(), 3u);
}

TEST(BufferOrView, MoveFromBufferTransfersOwnership)
{
    buffer b(buffer_view(kBytes, sizeof(kBytes)));
    const uint8_t* block = b.Data();
    {
        buffer_or_view o(std::move(b));
        EXPECT_TRUE(o.IsOwned());
        EXPECT_EQ(o.Data(), block);
        EXPECT_EQ(b.Data(), nullptr);
    } // freed once here; the sanitizer build catches a double free
}

TEST(BufferOrView, CopyOnWriteCopiesOnce)
{
    uint8_t bytes[4] = {9, 8, 7, 6};
    buffer_or_view o(bytes, 4);
    EXPECT_FALSE(o.IsOwned());
    uint8_t* w = o.DataForModification();
    EXPECT_NE(w, bytes);
    w[0] = 0;
    EXPECT_EQ(bytes[0], 9);
    // A second call must not copy again, or writes through w would go to a stale block.
    EXPECT_EQ(o.DataForModification(), w);

    buffer_or_view empty;
    EXPECT_EQ(empty.DataForModification(), nullptr);
    EXPECT_FALSE(empty.IsOwned());
}

TEST(BufferOrView, MoveAssignmentFreesDestinationAndKeepsViewState)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    buffer_or_view owner;
    owner.Create(16);
    buffer_or_view view(bytes, 4);
    // The 16 byte block is given up and the view state comes along: owner now points at bytes
    // without owning them.
    owner = std::move(view);
    EXPECT_FALSE(owner.IsOwned());
    EXPECT_EQ(owner.Data(), bytes);
    EXPECT_EQ(view.Data(), nullptr);

    buffer_or_view other;
    other.Create(2);
    const uint8_t* block = other.Data();
    owner = std::move(other);
    EXPECT_TRUE(owner.IsOwned());
    EXPECT_EQ(owner.Data(), block);
    EXPECT_FALSE(other.IsOwned());

    // Freeing the destination first would destroy the very block being moved.
    owner = std::move(owner);
    EXPECT_EQ(owner.Data(), block);
}

TEST(BufferOrView, ResizeOfViewMakesOwnedCopy)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    buffer_or_view o(bytes, 4);
    o.Resize(2);
    EXPECT_FALSE(o.IsOwned());
    EXPECT_EQ(o.Data(), bytes);
    // Two bytes still lie within the viewed array, ten do not, so growing needs an owned block
    // with the old bytes copied in.
    o.Resize(10);
    EXPECT_TRUE(o.IsOwned());
    EXPECT_EQ(o[0][1], 2);
    EXPECT_EQ(bytes[1], 2);
}

} // namespace
