/*
 * Decides, for the build that is running now, where a downloaded package is written and how it
 * gets installed. An AppImage build writes the file beside its own AppImage and installs it by
 * replacing that file. Any other kind writes into a temporary directory, and the package's first
 * bytes are checked against the payload format before the package tool receives it.
 * current_install_target supplies the target that both other calls take.
 */
#include "update/install.h"

#include <array>

#include "update/appimage_install.h"
#include "update/package_install.h"
#include "update/payload_format.h"
#include "update/process_info.h"

namespace tavrin::update {

Result<InstallTarget> current_install_target() {
  const std::optional<config::PackageKind> kind = config::current_package_kind();
  return InstallTarget{.kind = kind, .executable_path = TAVRIN_TRY(executable_path(kind))};
}

Result<DownloadedPackage> create_package_file(const InstallTarget& target,
                                              std::span<const std::filesystem::path> bases) {
  if (takes_appimage_install(target.kind))
    return DownloadedPackage::create_beside(target.executable_path);
  // Dereferences target.kind, so this relies on takes_appimage_install having taken every target
  // whose kind is empty.
  const PackagePlace place = package_place(*target.kind);
  return DownloadedPackage::create_in_temp_dir(bases, place.dir_prefix, place.file_name);
}

Status install_package(DownloadedPackage& package, const InstallTarget& target,
                       ProgramRunner& runner) {
  if (takes_appimage_install(target.kind))
    return install_appimage(package, target.executable_path);
  std::array<std::uint8_t, kPayloadHeadSize> head{};
  // read_head may return fewer bytes than the buffer holds, for example with a short package, so
  // the format check only sees the bytes that were actually read.
  const std::size_t head_size = TAVRIN_TRY(package.read_head(head));
  const PayloadFormat format =
      TAVRIN_TRY(check_payload_format(std::span(head).first(head_size), target.kind));
  return install_with_package_tool(package, format, runner);
}

}  // namespace tavrin::update
