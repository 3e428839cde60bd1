// The settings of the `updater` plugin, read from its configuration section.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace tavrin::update {

struct UpdaterSettings {
  std::vector<url::Url> endpoints;
  std::string pubkey;  // Base64 of the minisign public-key file
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
};

// Reads the section. Each switch is also accepted in its hyphenated form;
// members it does not know are ignored.
Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& section);

// The check made when the plugin is registered: every endpoint uses https
// unless the insecure-transport switch is on.
Status validate_updater_settings(const UpdaterSettings& settings);

// Reads and checks the section (absent counts as empty), once, when the
// plugin is registered.
Result<UpdaterSettings> read_updater_settings(const std::optional<nlohmann::json>& section);

}  // namespace tavrin::update
