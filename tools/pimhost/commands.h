// The pimhost commands; each returns the process exit status.
#pragma once

#include <string>
#include <vector>

#include "pimapi.h"

int RunInfo(const PimApi& api, const std::vector<std::string>& args);
int RunRead(const PimApi& api, const std::vector<std::string>& args);
int RunWrite(const PimApi& api, const std::vector<std::string>& args);
int RunAppend(const PimApi& api, const std::vector<std::string>& args);
int RunOptions(const PimApi& api, const std::vector<std::string>& args);
