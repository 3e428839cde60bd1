/*
 * Builds an updater from the settings and the running program's facts, asks the endpoints for a
 * release manifest, and turns an offered release into a record. The check expands each endpoint
 * template with the version, OS, architecture and package kind, and fetches it with a JSON Accept
 * header and a size cap. It stops at the first manifest that parses. evaluate then applies the
 * version rule fixed at construction and picks the platform entry. The record carries the headers
 * and transport switches, so download_options and download_package need only the record, not the
 * updater.
 */
#include "update/updater.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/percent_encode.h"
#include "update/endpoint_template.h"
#include "update/json_fields.h"
#include "update/process_info.h"

namespace tavrin::update {

namespace {

constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
constexpr std::string_view kDownloadFailed = "`Download request failed with status: {}`";
constexpr std::string_view kUserAgentProduct = "tavrin-updater";
constexpr std::string_view kUndecodableBody = "error decoding response body: ";
constexpr std::string_view kManifestTooLarge = "The update manifest was refused: {}";

// The given headers plus Accept, unless one is already there.
std::vector<HttpHeader> with_accept(std::vector<HttpHeader> headers, std::string_view accept) {
  // The name is compared without case, so a caller's "accept" header counts too and its value is
  // kept.
  for (const HttpHeader& header : headers)
    if (ascii::equal_ignoring_case(header.name, "Accept")) return headers;
  headers.push_back({"Accept", std::string(accept)});
  return headers;
}

// The parser's text without its "[json.exception.parse_error.101] " tag.
std::string json_error_text(const std::exception& error) {
  std::string_view text = error.what();
  // A text without the tag, or without the closing "] ", is returned whole.
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

bool is_offered(const semver::Version& current, const semver::Version& release, VersionRule rule) {
  auto order = semver::compare(release, current);
  // compare's sign orders release against current: with kGreaterThan, release 1.2.0 against
  // current 1.3.0 gives a negative order and is not offered; with kDifferent it is offered as a
  // downgrade.
  return rule == VersionRule::kGreaterThan ? order > 0 : order != 0;
}

std::string user_agent(const semver::Version& version) {
  return std::string(kUserAgentProduct) + "/" + version.to_string();
}

Result<ProgramFacts> running_program_facts(const semver::Version& current_version) {
  const std::optional<config::PackageKind> kind = config::current_package_kind();
  return ProgramFacts{
      .current_version = current_version,
      .os = std::string(os_name()),
      .arch = std::string(arch_name()),
      .package_kind = kind,
      .executable_path = TAVRIN_TRY(executable_path(kind)),
  };
}

Updater::Updater(UpdaterSettings settings, ProgramFacts facts)
    : settings_(std::move(settings)),
      facts_(std::move(facts)),
      rule_(settings_.allow_downgrades ? VersionRule::kDifferent : VersionRule::kGreaterThan) {}

Result<Updater> Updater::create(UpdaterSettings settings, ProgramFacts facts) {
  // Because of this check, the endpoint loop in check always runs at least once.
  if (settings.endpoints.empty()) return fail(std::string(kNoEndpoints));
  return Updater(std::move(settings), std::move(facts));
}

Result<std::optional<UpdateRecord>> Updater::check() const {
  const HttpOptions options{
      .headers = with_accept(headers_, "application/json"),
      .user_agent = user_agent(facts_.current_version),
      .accept_invalid_certs = settings_.dangerous_accept_invalid_certs,
      .accept_invalid_hostnames = settings_.dangerous_accept_invalid_hostnames,
      .redirects_https_only = !settings_.dangerous_insecure_transport_protocol,
      .max_body_bytes = kMaxManifestBytes,
  };
  const EndpointValues values{
      .current_version = facts_.current_version.to_string(),
      .target = facts_.os,
      .arch = facts_.arch,
      .bundle_type = facts_.package_kind ? std::string(config::installer_name(*facts_.package_kind))
                                         : std::string("unknown"),
  };

  std::optional<Error> last_error;
  std::optional<Manifest> found;
  for (const url::Url& endpoint : settings_.endpoints) {
    // An expanded URL that does not parse ends the whole check; the next endpoint is not tried.
    url::Url target = TAVRIN_TRY(url::Url::parse(expand_endpoint(endpoint.href(), values)));
    auto response = http_get(target, options);
    if (!response) {
      // An oversized or unreadable body ends the check at once. Failures at other stages are
      // remembered, and the next endpoint is asked.
      if (response.error().stage == HttpError::Stage::kTooLarge)
        return fail(json_fields::fill_placeholder(kManifestTooLarge, response.error().message));
      if (response.error().stage == HttpError::Stage::kBody)
        return fail(std::move(response.error().message));
      last_error = Error{std::move(response.error().message)};
      continue;
    }
    // 204 means no update and is final, even when later endpoints remain.
    if (response->status == 204) return std::optional<UpdateRecord>();
    // Any other non-2xx status is skipped without being recorded, so an earlier endpoint's error
    // stays in last_error.
    if (response->status < 200 || response->status > 299) continue;

    nlohmann::json json;
    try {
      // Text that is not JSON ends the check, while valid JSON that is not a usable manifest only
      // moves on to the next endpoint.
      json = nlohmann::json::parse(response->body.begin(), response->body.end());
    } catch (const nlohmann::json::exception& error) {
      return fail(std::string(kUndecodableBody) + json_error_text(error));
    }
    auto manifest = parse_manifest(json);
    if (!manifest) {
      last_error = std::move(manifest.error());
      continue;
    }
    // A success clears an earlier endpoint's error, so that error is not reported.
    last_error.reset();
    found = std::move(*manifest);
    break;
  }
  // When no endpoint succeeded, the last recorded error wins over the generic message. For
  // example, if the first endpoint fails in transport and the second answers 500, the first's
  // error is returned.
  if (last_error) return std::unexpected(std::move(*last_error));
  if (!found) return fail(std::string(kNoValidRelease));
  return evaluate(std::move(*found));
}

Result<std::optional<UpdateRecord>> Updater::evaluate(Manifest manifest) const {
  // A release that is not offered returns nothing before the platform lookup, so such a manifest
  // needs no entry for this platform.
  if (!is_offered(facts_.current_version, manifest.version, rule_))
    return std::optional<UpdateRecord>();
  const auto candidates = platform_candidates(facts_.os, facts_.arch, facts_.package_kind);
  // A manifest without an entry for any candidate fails the check.
  PlatformEntry entry = TAVRIN_TRY(select_platform(manifest, candidates));
  return std::optional<UpdateRecord>(UpdateRecord{
      .version = std::move(manifest.version),
      .current_version = facts_.current_version,
      .download_url = std::move(entry.url),
      .signature = std::move(entry.signature),
      .headers = headers_,
      .accept_invalid_certs = settings_.dangerous_accept_invalid_certs,
      .accept_invalid_hostnames = settings_.dangerous_accept_invalid_hostnames,
      .redirects_https_only = !settings_.dangerous_insecure_transport_protocol,
  });
}

std::string download_file_name(const url::Url& url) {
  const std::string_view path = url.pathname();
  const std::size_t slash = path.rfind('/');
  // For a path such as "/dl/app%201.deb" this gives "app 1.deb". A path without a slash is decoded
  // whole.
  return url::percent_decode(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

HttpOptions download_options(const UpdateRecord& record) {
  return HttpOptions{
      .headers = with_accept(record.headers, "application/octet-stream"),
      .user_agent = user_agent(record.current_version),
      .accept_invalid_certs = record.accept_invalid_certs,
      .accept_invalid_hostnames = record.accept_invalid_hostnames,
      .redirects_https_only = record.redirects_https_only,
  };
}

Result<std::vector<std::uint8_t>> download_package(const UpdateRecord& record) {
  auto response = http_get(record.download_url, download_options(record));
  // A transport failure passes its message on unchanged.
  if (!response) return fail(std::move(response.error().message));
  // A 404, for example, fills the placeholder with status_text(404).
  if (response->status < 200 || response->status > 299)
    return fail(json_fields::fill_placeholder(kDownloadFailed, status_text(response->status)));
  // Moved, not copied: the package may be hundreds of megabytes.
  return std::move(response->body);
}

}  // namespace tavrin::update
