// The run's 24 action bits. The option parser fills the run's set; every
// reader receives a copy before each parse.
#pragma once

#include <bitset>

using action_flags = std::bitset<24>;

// Bit positions in action_flags.
enum action_bit : unsigned
{
    Action_Encode = 0,               // on by default; while clear, unsupported problems are neither reported nor flagged
    Action_Decode = 1,
    Action_Hash = 2,                 // compute the MD5 of every whole input
    Action_Coherency = 3,
    Action_Quorl = 4,                // conformance checks (--quorl)
    Action_CheckPadding = 5,
    Action_CheckPaddingChosen = 6,   // the padding choice was made by an option
    Action_AcceptGaps = 7,
    Action_RefuseGaps = 8,           // --no-accept-gaps: a gap is an error
    // Bit 9 is not used and stays clear.
    Action_Version2 = 10,            // output version 2
    Action_HeaderOnly = 11,          // only on a reader's copy: parse a stored header
    Action_Check = 12,
    Action_CheckChosen = 13,         // the check choice was made by an option
    Action_Info = 14,
    Action_FrameMd5 = 15,
    Action_FrameMd5NoAudio = 16,
    Action_OutputHash = 17,
    Action_QuickCheck = 18,
    Action_DecoderInternal = 19,
    Action_DecoderFFmpeg = 20,
    Action_DecoderVulkan = 21,       // devices in the run's vulkan_devices
    Action_DecoderAuto = 22,
    Action_EncoderVulkan = 23,       // -c:v ffv1_vulkan
};
