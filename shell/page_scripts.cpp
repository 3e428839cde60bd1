#include "shell/page_scripts.h"

#include "config/permission.h"
#include "shell/app.h"
#include "shell/ipc.h"
#include "shell/ipc_message.h"
#include "shell_scripts.h"

namespace tavrin::shell {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}


// The texts of a refusal around the command name, for the page to answer
// with where it may not call anything.
std::pair<std::string, std::string> around_name(const std::string& text_for_marker) {
  constexpr std::string_view kMarker = "\x01";
  const std::size_t at = text_for_marker.find(kMarker);
  return {text_for_marker.substr(0, at), text_for_marker.substr(at + kMarker.size())};
}

// Text for inside a double-quoted script string: the texts are ours and
// plain, but a quote or backslash must not end the string.
std::string script_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string keyless_invoke() {
  auto [not_allowed_before, not_allowed_after] = around_name(config::not_allowed_text("\x01"));
  auto [not_found_before, not_found_after] = around_name(config::command_not_found_text("\x01"));
  std::string script(js::kInvokeRefused);
  script = replace_all(std::move(script), "@COMMAND_PREFIX@", script_string(config::kCommandPrefix));
  script = replace_all(std::move(script), "@NOT_ALLOWED_BEFORE@", script_string(not_allowed_before));
  script = replace_all(std::move(script), "@NOT_ALLOWED_AFTER@", script_string(not_allowed_after));
  script = replace_all(std::move(script), "@NOT_FOUND_BEFORE@", script_string(not_found_before));
  return replace_all(std::move(script), "@NOT_FOUND_AFTER@", script_string(not_found_after));
}

}  // namespace

std::vector<PageScript> shell_page_scripts(const App& app, std::string_view window_label) {
  const std::string& host = app.config().dashboard_host;
  std::vector<PageScript> scripts;
  auto add = [&scripts](std::string source) { scripts.push_back(PageScript{std::move(source), {}}); };
  add(replace_all(std::string(js::kChannel), "@MESSAGE_HANDLER@", kMessageHandlerName));
  add(std::string(js::kBootstrap));
  // The key goes only into documents whose origin may call commands: the
  // dashboard over https and the local origin.
  std::string invoke = replace_all(std::string(js::kInvoke), "@IPC_KEY@", app.ipc_key());
  invoke = replace_all(std::move(invoke), "@ALLOWED_ORIGIN@", "https://" + host);
  invoke = replace_all(std::move(invoke), "@LOCAL_ORIGIN@",
                       std::string(config::kLocalScheme) + "://" + std::string(config::kLocalSchemeHost));
  invoke = replace_all(std::move(invoke), "@MAX_ARGS_DEPTH@", std::to_string(kMaxJsonDepth - 1));
  scripts.push_back(PageScript{
      replace_all(std::move(invoke), "@MAX_MESSAGE_BYTES@", std::to_string(kMaxMessageBytes)),
      {"https://" + host + "/*", std::string(config::kLocalScheme) + "://*/*"}});
  add(keyless_invoke());
  add(replace_all(std::string(js::kMetadata), "@WINDOW_LABEL@", window_label));
  add(replace_all(std::string(js::kCore), "@FREEZE_PROTOTYPE@",
                  app.config().freeze_prototype ? "true" : "false"));
  for (const std::string& script : app.component_page_scripts())
    add("(function () { " + script + " })();");
  if (app.config().page_api_global) {
    add(std::string(js::kApiCore));
    for (const std::string& member : app.page_api_members()) add(member);
  }
  return scripts;
}

}  // namespace tavrin::shell
