// Owning pointers for the WebKit types that are not GObjects.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "base/gobject_ptr.h"

namespace tavrin::shell {

using UserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;
using ScriptMessageReplyPtr =
    std::unique_ptr<WebKitScriptMessageReply, FreeWith<webkit_script_message_reply_unref>>;

}  // namespace tavrin::shell
