#include "update/install.h"

#include "update/appimage_install.h"
#include "update/package_install.h"
#include "update/payload_format.h"
#include "update/temp_dir.h"

namespace tavrin::update {

Status install_package(std::span<const std::uint8_t> payload, const InstallTarget& target,
                       ProgramRunner& runner) {
  const auto bases = base_directories(current_base_directory_inputs(target.executable_path));
  if (takes_appimage_install(target.kind)) return install_appimage(payload, target.executable_path, bases);
  const PayloadFormat format = TAVRIN_TRY(check_payload_format(payload, target.kind));
  return install_with_package_tool(payload, format, bases, runner);
}

}  // namespace tavrin::update
