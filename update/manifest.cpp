/*
 * Turns parsed JSON into a Manifest and picks this system's download from it. parse_manifest
 * checks every member that is present, whichever form the manifest ends up having: the version
 * (under `version` or `name`), optional notes and date, an optional platforms map whose entries
 * each need a url and a signature, and a top-level url and signature that are required only
 * without platforms. platform_candidates lists keys from the most to the least specific, and
 * select_platform returns the first one that matches.
 */
#include "update/manifest.h"

#include "update/json_fields.h"

namespace tavrin::update {

namespace {

constexpr std::string_view kUrlNotSet = "the `url` field was not set on the updater response";
constexpr std::string_view kSignatureNotSet =
    "the `signature` field was not set on the updater response";
constexpr std::string_view kInvalidPubDate = "invalid value for `pub_date`: ";
constexpr std::string_view kNoFallbackPlatform =
    "None of the fallback platforms `{}` were found in the response `platforms` object";

Result<url::Url> parse_absolute_url(const std::string& text, std::string_view field) {
  auto parsed = url::Url::parse(text);
  if (!parsed)
    return fail("invalid value for `" + std::string(field) + "`: " + parsed.error().message);
  return *std::move(parsed);
}

Result<PlatformEntry> parse_platform_entry(const nlohmann::json& entry, const std::string& key) {
  const std::string where = "platforms." + key;
  if (!entry.is_object()) return fail(json_fields::wrong_type(where, entry, "a map"));
  const std::string url_field = where + ".url";
  const std::string signature_field = where + ".signature";
  // An absent url and a null url both end in the missing message with the dotted path. A url that
  // is not a string fails through optional_string, which names only `url`.
  auto url_text = TAVRIN_TRY(json_fields::optional_string(entry, "url"));
  if (!url_text) return fail(json_fields::missing(url_field));
  auto signature = TAVRIN_TRY(json_fields::optional_string(entry, "signature"));
  if (!signature) return fail(json_fields::missing(signature_field));
  return PlatformEntry{TAVRIN_TRY(parse_absolute_url(*url_text, url_field)), std::move(*signature)};
}

// Both the camel-case name and its alias may name the version, not both.
Result<const nlohmann::json*> version_member(const nlohmann::json& json) {
  const nlohmann::json* version = json_fields::find(json, "version");
  const nlohmann::json* name = json_fields::find(json, "name");
  // Having both members is an error even when their values are equal. A null member counts as
  // absent, so {"version": null, "name": "1.0.0"} is accepted.
  if (version != nullptr && name != nullptr) return fail("duplicate field `version`");
  if (version == nullptr && name == nullptr) return fail(json_fields::missing("version"));
  return version != nullptr ? version : name;
}

std::string quoted_list(std::span<const std::string> keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

}  // namespace

Result<Manifest> parse_manifest(const nlohmann::json& json) {
  if (!json.is_object())
    return fail("invalid type: " + json_fields::describe(json) + ", expected a map");
  Manifest manifest;

  const nlohmann::json* version = TAVRIN_TRY(version_member(json));
  if (!version->is_string()) return fail(json_fields::wrong_type("version", *version, "a string"));
  // parse_without_v drops leading 'v' letters, so "v1.2.3" and "1.2.3" parse to the same version.
  auto parsed_version = semver::parse_without_v(version->get<std::string>());
  if (!parsed_version)
    return fail("invalid value for `version`: " + parsed_version.error().message);
  manifest.version = std::move(*parsed_version);

  manifest.notes = TAVRIN_TRY(json_fields::optional_string(json, "notes"));

  if (auto date = TAVRIN_TRY(json_fields::optional_string(json, "pub_date"))) {
    auto parsed = parse_rfc3339(*date);
    if (!parsed) return fail(std::string(kInvalidPubDate) + parsed.error().message);
    manifest.pub_date = *parsed;
  }

  if (const nlohmann::json* platforms = json_fields::find(json, "platforms")) {
    if (!platforms->is_object())
      return fail(json_fields::wrong_type("platforms", *platforms, "a map"));
    // The map is created before the loop, so an empty platforms object still marks the manifest as
    // static, and no candidate key will then match it.
    manifest.platforms.emplace();
    for (const auto& [key, entry] : platforms->items())
      manifest.platforms->emplace(key, TAVRIN_TRY(parse_platform_entry(entry, key)));
  }

  if (auto url_text = TAVRIN_TRY(json_fields::optional_string(json, "url")))
    manifest.url = TAVRIN_TRY(parse_absolute_url(*url_text, "url"));
  manifest.signature = TAVRIN_TRY(json_fields::optional_string(json, "signature"));

  // Only the dynamic form needs the top-level url and signature. A static manifest may carry them
  // too; they are type-checked but select_platform never uses them.
  if (!manifest.platforms) {
    if (!manifest.url) return fail(std::string(kUrlNotSet));
    if (!manifest.signature) return fail(std::string(kSignatureNotSet));
  }
  return manifest;
}

std::vector<std::string> platform_candidates(std::string_view os, std::string_view arch,
                                             std::optional<config::PackageKind> kind) {
  std::string base = std::string(os) + "-" + std::string(arch);
  std::vector<std::string> keys;
  // For example, os "linux", arch "x86_64" and a kind whose installer name is N give
  // "linux-x86_64-N" first, then "linux-x86_64". Without a kind, only the second key is produced.
  if (kind) keys.push_back(base + "-" + std::string(config::installer_name(*kind)));
  keys.push_back(std::move(base));
  return keys;
}

Result<PlatformEntry> select_platform(const Manifest& manifest,
                                      std::span<const std::string> candidates) {
  if (!manifest.platforms) {
    // A dynamic manifest answers any non-empty candidate list with its top-level entry. An empty
    // list falls through to the error below.
    if (manifest.url && manifest.signature && !candidates.empty())
      return PlatformEntry{*manifest.url, *manifest.signature};
  } else {
    for (const std::string& key : candidates)
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end())
        return it->second;
  }
  // Candidates "a" and "b" fill the message with ["a", "b"]. An empty list gives [].
  return fail(json_fields::fill_placeholder(kNoFallbackPlatform, quoted_list(candidates)));
}

}  // namespace tavrin::update
