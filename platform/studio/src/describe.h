// The class as the host sees it, as readable text (the describe command).
#pragma once

#include <string>

#include "studio/studio.h"

namespace studio {

std::string DescribeClass(const ClassInfo& info);
std::string DescribeStudio(const Studio& studio);

}  // namespace studio
