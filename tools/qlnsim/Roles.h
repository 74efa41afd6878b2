// The programs the simulator plays; main picks one by the name it was called by.
#pragma once

#include <string>
#include <vector>

namespace qlnsim {

int cdrecordMain(const std::vector<std::string>& args);
int readcdMain(const std::vector<std::string>& args);
int cdrdaoMain(const std::vector<std::string>& args);
int growisofsMain(const std::vector<std::string>& args);
int dvdFormatMain(const std::vector<std::string>& args);
int mediainfoMain(const std::vector<std::string>& args);
int controlMain(const std::vector<std::string>& args);

} // namespace qlnsim
