// Damaged files: the three chunk readers stay inside the buffer, end, and
// never call a damaged file supported while reporting a problem.
#include "formats/aiff.h"
#include "formats/avi.h"
#include "formats/wav.h"

#include "core/errors.h"
#include "riff_fixture.h"
#include "restorable.h"

#include <gtest/gtest.h>

#include <random>

using namespace riff_fixture;

namespace
{

template <typename reader_type>
void Damage(const std::vector<uint8_t>& Good, uint32_t Seed)
{
    std::mt19937 Random(Seed);
    for (int Round = 0; Round < 2000; Round++)
    {
        std::vector<uint8_t> File = Good;
        int Changes = 1 + Random() % 4;
        for (int i = 0; i < Changes; i++)
        {
            size_t At = Random() % File.size();
            // Mostly size fields and IDs: small values and byte flips.
            File[At] = Random() % 2 ? (uint8_t)Random() : (uint8_t)(File[At] ^ (1 << (Random() % 8)));
        }
        if (Random() % 4 == 0)
            File.resize(Random() % File.size());
        for (bool HeaderOnly : {false, true})
        {
            errors Registry;
            reader_type Reader(&Registry);
            Reader.KeepHandOff = true;
            Reader.ActionFlags.set(Action_Encode);
            if (HeaderOnly)
                Reader.ActionFlags.set(Action_HeaderOnly);
            Reader.Parse(buffer_view(File.data(), File.size()));
            // A damaged file that is still accepted must come back.
            if (!HeaderOnly)
                restore_property::ExpectRestorable(Reader, File);
            if (Reader.IsSupported())
            {
                EXPECT_FALSE(Registry.HasErrors()) << Round;
            }
            const auto& Record = Reader.LastHandOff();
            EXPECT_LE(Record.Before.Size() + Record.After.Size(), File.size());
            EXPECT_LE(Record.In.Size(), File.size());
        }
    }
}

} // namespace

TEST(RiffDamage, Wav)
{
    fmt F;
    F.Channels = 1;
    F.Bits = 8;
    Damage<wav>(Wav(F, 33, {'J', 'U', 'N', 'K', 1, 0, 0, 0, 7, 0}), 1);
    Damage<wav>(Rf64(rf64{}), 2);
}

TEST(RiffDamage, Aiff)
{
    Damage<aiff>(Aiff(2, 16, 48000, "sowt", 40), 3);
    Damage<aiff>(Aiff(1, 8, 44100, nullptr, 41), 4);
}

TEST(RiffDamage, Avi)
{
    avi_layout Layout;
    fmt F;
    F.Channels = 1;
    F.Bits = 8;
    Layout.Streams = {VideoStream(48, 2), AudioStream(F)};
    Layout.Movi = {{"00dc", 256, {}}, {"01wb", 33, {}}, {"LIST", 0, {{"01wb", 3, {}}}}, {"00dc", 256, {}}};
    Layout.Avix = {{"00dc", 256, {}}};
    auto File = Avi(Layout);
    Damage<avi>(File.Bytes, 5);
    // The in-data of the good file, walked in header-only mode when damaged.
    avi Encoder(nullptr);
    Encoder.KeepHandOff = true;
    Encoder.Parse(buffer_view(File.Bytes.data(), File.Bytes.size()));
    ASSERT_TRUE(Encoder.IsSupported());
    const auto& In = Encoder.LastHandOff().In;
    Damage<avi>(std::vector<uint8_t>(In.Data(), In.Data() + In.Size()), 6);
}
