#include "shell/page_scripts.h"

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

}  // namespace

std::vector<std::string> shell_page_scripts(const App& app, std::string_view window_label) {
  std::vector<std::string> scripts;
  scripts.push_back(
      replace_all(std::string(js::kChannel), "@MESSAGE_HANDLER@", kMessageHandlerName));
  scripts.emplace_back(js::kBootstrap);
  std::string invoke = replace_all(std::string(js::kInvoke), "@IPC_KEY@", app.ipc_key());
  scripts.push_back(replace_all(std::move(invoke), "@MAX_MESSAGE_BYTES@",
                                std::to_string(kMaxMessageBytes)));
  scripts.push_back(replace_all(std::string(js::kMetadata), "@WINDOW_LABEL@", window_label));
  scripts.push_back(replace_all(std::string(js::kCore), "@FREEZE_PROTOTYPE@",
                                app.config().freeze_prototype ? "true" : "false"));
  for (const std::string& script : app.component_page_scripts())
    scripts.push_back("(function () { " + script + " })();");
  scripts.emplace_back(js::kApiCore);
  scripts.emplace_back(js::kApiNotification);
  scripts.emplace_back(js::kApiOpener);
  scripts.emplace_back(js::kApiUpdater);
  scripts.emplace_back(js::kApiWindowState);
  return scripts;
}

}  // namespace tavrin::shell
