// The box's device registers by number: one name for each register the driver reads or writes,
// for every layer above the register procedures (Registers.h). Where the box gives one register
// more than one function, its comment names each; bit layouts are described where they are used.
#pragma once

#include <cstdint>

// --- acquisition ---
// Control word: clock, trigger, differential and master/slave bits.
inline constexpr std::uint32_t kRegControl = 0;
// Acquisition setting written by the preparation; 0 when the lists are cleared.
inline constexpr std::uint32_t kRegPacing = 1;
// Transfer limits (traced as "lower limit", "upper limit").
inline constexpr std::uint32_t kRegLowerLimit = 2;
inline constexpr std::uint32_t kRegUpperLimit = 3;
// Transfer flag, protocol 2 (traced as "xfer flag").
inline constexpr std::uint32_t kRegXferFlag = 6;
// AD channel-list length (traced as "amc size").
inline constexpr std::uint32_t kRegScanLength = 8;
// Signal size (traced as "sigsize").
inline constexpr std::uint32_t kRegSigSize = 9;
// End-of-conversion delay.
inline constexpr std::uint32_t kRegEOCDelay = 10;
// AD channel-list data, one control word a write (traced as "amc data").
inline constexpr std::uint32_t kRegADList = 11;
// List lengths of the frame: 12 the words of its lists together; 13 and 14 cleared by the preparation.
inline constexpr std::uint32_t kRegFrameWords = 12;
inline constexpr std::uint32_t kRegScan13 = 13;
inline constexpr std::uint32_t kRegScan14 = 14;
// Acquisition mode: 0 stopped, 1 analog, 9 with TTL lines or counters.
inline constexpr std::uint32_t kRegRunMode = 15;
// Run control: 2 start, 3 stop, 1 idle.
inline constexpr std::uint32_t kRegRunControl = 16;

// --- TTL lines ---
// Port directions; bit 13 also marks a master board.
inline constexpr std::uint32_t kRegTTLDirections = 17;
// Output word of the selected port group.
inline constexpr std::uint32_t kRegTTLOutput = 18;
// Port group selection; bit 3 also marks a master board.
inline constexpr std::uint32_t kRegTTLGroupSelect = 19;
// Inputs of port group 0; 21 and 22 those of the next groups.
inline constexpr std::uint32_t kRegTTLInput0 = 20;

// --- AD converter ---
// Sample-rate divisor (traced as "ad divisor").
inline constexpr std::uint32_t kRegADDivisor = 24;
// Single conversion: 27 takes the channel word (read on protocol 2: the result); writing 28 starts
// the conversion (read on protocol 1: the result's high byte).
inline constexpr std::uint32_t kRegSingleChannel = 27;
inline constexpr std::uint32_t kRegSingleResult = 28;
// Gain groups and the high-rate bit of simultaneous modules.
inline constexpr std::uint32_t kRegGainGroups = 63;

// --- identity ---
inline constexpr std::uint32_t kRegProperties = 30;         // module properties
inline constexpr std::uint32_t kRegAlteraRevision = 31;     // FPGA revision
inline constexpr std::uint32_t kRegModulIdent = 39;         // module ident
inline constexpr std::uint32_t kRegCounterModulIdent = 127; // counter-module ident

// --- analog outputs: four channels a register, 32 to 35 ---
// 32 and 33 also carry the audio DA converter's channels 1 and 0; 33 read is the status of a
// single conversion.
inline constexpr std::uint32_t kRegAnalogOut0 = 32;
inline constexpr std::uint32_t kRegAnalogOut1 = 33;

// --- frame ---
// Frame scan length of the TTL and counter part.
inline constexpr std::uint32_t kRegFrameLength = 40;
// TTL scan selection; bits 4 and 5 also mark integrated counters 0 and 1 listed (newer boards).
inline constexpr std::uint32_t kRegTTLScan = 41;

// --- integrated counters ---
// Frame slot codes of the listed counters (older boards).
inline constexpr std::uint32_t kRegCounterSlots = 42;
// Data width of counter 0 (44: counter 1); in frequency mode its resolution.
inline constexpr std::uint32_t kRegCounterWidth0 = 43;
// Enable mask; on a counter module written 0 after its select mask (kRegModuleCounterSelect).
inline constexpr std::uint32_t kRegCounterEnable = 45;
// Written 1 after the enable mask.
inline constexpr std::uint32_t kRegCounterArm = 46;
// Mode field, data width and input select bits of each counter.
inline constexpr std::uint32_t kRegCounterModes = 47;
// Set-up, start value and data width of the incremental counter.
inline constexpr std::uint32_t kRegIncremental = 48;
inline constexpr std::uint32_t kRegIncrementalStart = 51;
inline constexpr std::uint32_t kRegIncrementalWidth = 52;

// --- adjustment and audio module ---
// Adjustment potentiometers (traced as "set poti").
inline constexpr std::uint32_t kRegSetPoti0 = 4;
inline constexpr std::uint32_t kRegSetPoti1 = 56;
// Mode words of the audio AD converters; 61 is also set for the audio output.
inline constexpr std::uint32_t kRegPCM4220Mode0 = 59;
inline constexpr std::uint32_t kRegPCM4220Mode1 = 61;
// Audio DA converter control (traced as "PCM1798").
inline constexpr std::uint32_t kRegAudioDac = 60;

// --- counter module: one bit per counter unless said otherwise ---
// Start or resolution value of counter 0; 73 to 79 those of counters 1 to 7.
inline constexpr std::uint32_t kRegModuleCounter0 = 72;
// Counter select mask.
inline constexpr std::uint32_t kRegModuleCounterSelect = 88;
// Measures a time (frequency, pulse width); incremental counter: reset level.
inline constexpr std::uint32_t kRegModuleCounterTimed = 89;
// Incremental counter: reset input off.
inline constexpr std::uint32_t kRegModuleCounterResetOff = 90;
// Counting edge.
inline constexpr std::uint32_t kRegModuleCounterEdge = 91;
// Measures a length (period, pulse width); incremental counter: two bits of interpolation.
inline constexpr std::uint32_t kRegModuleCounterLength = 92;
// Incremental counter of the second group: low resolution bit.
inline constexpr std::uint32_t kRegModuleCounterLowRes = 93;
// Direction of an impulse counter; incremental counter of the second group: high resolution bit.
inline constexpr std::uint32_t kRegModuleCounterDirection = 94;
// Input select; the preparation also writes the reset-mode-2 image of the incremental counters here.
inline constexpr std::uint32_t kRegModuleCounterInput = 95;
// Counter map; on the audio module bits 0 and 1 enable its AD converters and bit 2 its counters.
inline constexpr std::uint32_t kRegModuleMap = 96;
