// The mutations of a packed Matroska file: one bit, one byte, a few zeroed
// bytes, an element's size or ID, a cut, an element duplicated, removed or
// swapped with its neighbour. Positions are drawn from regions of the file
// found by its EBML map, with a bias towards what restoring relies on (the
// reversibility data, attachments, block headers, element headers) beside
// uniformly drawn positions. Every draw comes from the generator given, so a
// mutant is a function of the file and the generator's seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>

struct mutation
{
    std::string Operation;   // "flip", "byte", "zero", "size", "id", "cut", "duplicate", "remove", "swap"
    std::string Target;      // where: "InkWashedBlock/MaskFileName content", "Cluster/SimpleBlock header"
    std::string Description; // one line, with offsets and values
};

// Applies one to three mutations to `bytes`; the result describes them (the
// operation and target of the first, the description of all).
mutation Mutate(std::string& bytes, std::mt19937_64& random);
