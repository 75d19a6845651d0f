// Loading the software key module by name, for the administrator tool.
#pragma once
#include <string>

namespace softkey {

// The module beside the tool's executable (VMSOFTTOGM.dll / libVMSOFTTOGM.so), by its
// full path, never by a bare name. Null, with the reason in `error`, when it cannot be loaded.
void* LoadModule(std::string& error);
void* Symbol(void* module, const char* name);
bool StdinIsTerminal();

}  // namespace softkey
