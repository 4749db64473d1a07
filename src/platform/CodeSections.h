// Named code sections for the code ranges that the host locks in memory.
//
// The linker places sections of these names in the order of their names (PE: the ".text$" group,
// ELF: ".text.sorted."), so functions given these sections lie in a fixed order whatever the
// order of the object files:
//   a0  the invokers of the host's callback table
//   a1  IntrCodeBegin
//   a2  IntrInputValueGet
//   a3  IntrCodeEnd
//   b1  MeasImportsBegin
//   b2  the entry points of the host's measurement services (HostServices.h: the import stubs of
//       the product, whose import library is moved into this section; the simulated host's entry
//       points in the test programs)
//   b3  MeasImportsEnd
// Functions placed here must not be inlined into others or merged with others (noipa), or the
// ranges would no longer enclose them.
#pragma once

#if defined(_WIN32)
#define VANTREL_CODE_SECTION(tag) gnu::section(".text$vantrel_" tag)
#else
#define VANTREL_CODE_SECTION(tag) gnu::section(".text.sorted.vantrel_" tag)
#endif
