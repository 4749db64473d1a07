// The code ranges that the host keeps resident: the interrupt-time code and the entry points of the
// host's measurement services. Each range is delimited by two empty marker functions; the markers
// and what they enclose are placed by named code sections (platform/CodeSections.h), so the ranges hold
// whatever the link order of the object files.
#pragma once

#include <cstdint>

// Enclose IntrInputValueGet.
void IntrCodeBegin();
void IntrCodeEnd();
// Enclose the entry points of the measurement services of the host.
void MeasImportsBegin();
void MeasImportsEnd();

struct TCodeRange {
    const void* Start = nullptr;
    std::uint32_t Length = 0; // bytes from the begin marker to the end marker
};

// From IntrCodeBegin to IntrCodeEnd.
TCodeRange IntrCodeRange();
// From MeasImportsBegin to MeasImportsEnd.
TCodeRange MeasImportsRange();
