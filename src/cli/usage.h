// Usage texts of the commands, exactly as printed.
#pragma once

#include <string_view>

namespace qiv::cli {

extern const std::string_view kVersionUsage, kHookUsage, kStatuslineUsage, kInstallUsage, kUninstallUsage, kUpdateUsage,
    kDoctorUsage, kDiagramUsage, kSwitchUsage, kTrackUsage, kSkillsUsage, kInitUsage, kDocsUsage, kEnvUsage;

// The texts that name things the build carries are completed on first use,
// never at start-up.
std::string_view InstallUsage();
std::string_view TrackUsage();

}  // namespace qiv::cli
