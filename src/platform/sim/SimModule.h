// The simulated machine's loaded modules and the version blocks of its files, and the references
// to the library's module that its own threads hold (plat::TModuleThread).
//
// Module names and file paths are compared without regard to letter case. Nothing here touches
// the real file system.
#pragma once

#include "platform/Module.h"

#include <string>

namespace sim {

// Forgets every module and version block; the program file becomes "C:\DIAdem\DIAdem.exe".
void ResetModules();
// A module of file name `name` loaded from `path`.
void AddModule(const std::u16string& name, const std::u16string& path);
void SetProgramPath(const std::u16string& path);
// The file at `path` carries a version block whose root is `info`.
void SetFileVersionBlock(const std::u16string& path, const plat::TFixedFileVersion& info);
// The file at `path` carries a version block without a readable root.
void SetFileVersionBlockWithoutRoot(const std::u16string& path);

// The module references the library's own threads hold now: one from each thread's start until its
// body has returned.
int ModuleThreadReferences();

} // namespace sim
