/*
 * Turns the updater configuration section into UpdaterSettings and checks it.
 * parse_updater_settings requires an object, reads endpoints as URL strings in order, requires
 * pubkey, only type-checks windows, and reads each switch under either of its two spellings.
 * validate_updater_settings then refuses endpoints that are not https unless insecure transport is
 * allowed. read_updater_settings does both and treats an absent section as an empty object, which
 * then fails for lack of pubkey.
 */
#include "update/settings.h"

#include "update/json_fields.h"

namespace tavrin::update {

namespace {

constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// A switch under its camel-case key or its hyphenated alias; both at once is
// ambiguous and refused.
Result<bool> read_switch(const nlohmann::json& section, std::string_view key,
                         std::string_view alias) {
  auto camel = TAVRIN_TRY(json_fields::optional_bool(section, key));
  auto hyphen = TAVRIN_TRY(json_fields::optional_bool(section, alias));
  if (camel && hyphen) return fail("duplicate field `" + std::string(key) + "`");
  // For example, only "allow-downgrades": true gives true, neither key gives false, and both keys
  // give an error even when they agree.
  return camel.value_or(hyphen.value_or(false));
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const nlohmann::json& section) {
  if (!section.is_object())
    return fail("invalid type: " + json_fields::describe(section) + ", expected a map");
  UpdaterSettings settings;

  if (const nlohmann::json* endpoints = json_fields::find(section, "endpoints")) {
    if (!endpoints->is_array())
      return fail(json_fields::wrong_type("endpoints", *endpoints, "a sequence"));
    for (const nlohmann::json& entry : *endpoints) {
      if (!entry.is_string())
        return fail(json_fields::wrong_type("endpoints", entry, "a URL string"));
      auto parsed = url::Url::parse(entry.get<std::string>());
      if (!parsed) return fail("invalid value for `endpoints`: " + parsed.error().message);
      settings.endpoints.push_back(std::move(*parsed));
    }
  }

  auto pubkey = TAVRIN_TRY(json_fields::optional_string(section, "pubkey"));
  if (!pubkey) return fail(json_fields::missing("pubkey"));
  settings.pubkey = std::move(*pubkey);

  // Only the type of windows is checked; its contents are not read here.
  if (const nlohmann::json* windows = json_fields::find(section, "windows");
      windows != nullptr && !windows->is_object())
    return fail(json_fields::wrong_type("windows", *windows, "a map"));

  settings.dangerous_insecure_transport_protocol = TAVRIN_TRY(read_switch(
      section, "dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"));
  settings.dangerous_accept_invalid_certs = TAVRIN_TRY(
      read_switch(section, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"));
  settings.dangerous_accept_invalid_hostnames = TAVRIN_TRY(read_switch(
      section, "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"));
  settings.require_signed_version =
      TAVRIN_TRY(read_switch(section, "requireSignedVersion", "require-signed-version"));
  settings.allow_downgrades =
      TAVRIN_TRY(read_switch(section, "allowDowngrades", "allow-downgrades"));
  return settings;
}

Status validate_updater_settings(const UpdaterSettings& settings) {
  // With the switch on, no endpoint is checked. With it off, an empty endpoint list passes, and
  // any scheme() other than "https" fails.
  if (settings.dangerous_insecure_transport_protocol) return {};
  for (const url::Url& endpoint : settings.endpoints)
    if (endpoint.scheme() != "https") return fail(std::string(kInsecureEndpoint));
  return {};
}

Result<UpdaterSettings> read_updater_settings(const std::optional<nlohmann::json>& section) {
  UpdaterSettings settings =
      TAVRIN_TRY(parse_updater_settings(section.value_or(nlohmann::json::object())));
  TAVRIN_TRY(validate_updater_settings(settings));
  return settings;
}

}  // namespace tavrin::update
