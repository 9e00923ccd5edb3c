// The run's 24 action bits. The option parser fills the run's set; every
// reader receives a copy before each parse.
#pragma once

#include <bitset>

using action_flags = std::bitset<24>;

// Bit positions in action_flags.
enum action_bit : unsigned
{
    Action_Encode = 0,            // on by default; while clear, unsupported problems are neither reported nor flagged
    Action_Decode = 1,
    Action_Hash = 2,              // compute the MD5 of every whole input
    Action_Coherency = 3,
    Action_Conformance = 4,       // --quorl
    Action_CheckPadding = 5,
    Action_CheckPadding_Given = 6, // the padding choice was given explicitly
    Action_AcceptGaps = 7,
    Action_AcceptGaps_Given = 8,
    Action_OutputVersion1 = 9,    // reversibility writer mode 1 (set by no option)
    Action_OutputVersion2 = 10,   // reversibility writer mode 2 (--output-version 2)
    Action_HeaderOnly = 11,       // only on a reader's copy: parse a stored header
    Action_Check = 12,
    Action_Check_Given = 13,
    Action_Info = 14,
    Action_FrameMd5 = 15,
    Action_FrameMd5An = 16,
    Action_OutputHash = 17,
    Action_QuickCheck = 18,
    Action_DecoderInternal = 19,
    Action_DecoderFFmpeg = 20,
    Action_DecoderVulkan = 21,
    Action_DecoderAuto = 22,
    Action_EncoderFfv1Vulkan = 23, // -c:v ffv1_vulkan
};
