/*
 * Supplies the application's fixed description, with the script that gives pages their shell
 * object, and decides which URIs belong to the program. In the script, invoke sends a command as
 * JSON text and settles its promise from the reply, while deliver hands events to the handlers
 * added by listen. It walks a copy of each handler list, so a handler may remove itself during
 * delivery, and one that throws does not stop the rest.
 */
#include "app_context.hpp"

#include <string>

#include "platform/paths.hpp"

namespace qor::shell {
namespace {

// The shell's page object. It captures the message handler at document start, so page
// code can neither replace the object nor reach the handler through it; a reply is
// {"ok": value} or {"error": text} and settles the promise with the value or the text.
constexpr std::string_view kPageScript = R"js((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.qor;
  const handlers = new Map();
  const shell = Object.freeze({
    invoke(command, args) {
      let message;
      try {
        message = JSON.stringify({ command, args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject(String(error));
      }
      return channel.postMessage(message).then((text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, "error")) throw reply.error;
        return reply.ok;
      });
    },
    listen(event, handler) {
      let list = handlers.get(event);
      if (!list) {
        list = [];
        handlers.set(event, list);
      }
      const entry = { handler };
      list.push(entry);
      return Promise.resolve(() => {
        const at = list.indexOf(entry);
        if (at >= 0) list.splice(at, 1);
      });
    },
  });
  // The events of one call, oldest first: an array of each one's name and payload in turn,
  // or its JSON text.
  function deliver(events) {
    let list = events;
    if (typeof events === "string") {
      try {
        list = JSON.parse(events);
      } catch (error) {
        console.error("events dropped: " + error);
        return;
      }
    }
    for (let at = 0; at + 1 < list.length; at += 2) {
      const event = list[at];
      const payload = list[at + 1];
      for (const entry of (handlers.get(event) || []).slice()) {
        try {
          entry.handler({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    }
  }
  Object.defineProperty(window, "__QOR_SHELL__", { value: shell });
  Object.defineProperty(window, "__QOR_SHELL_DELIVER__", { value: deliver });
})();
)js";

}  // namespace

// The context keeps only a pointer to the store, so the store must outlive it. The page script is
// a view of a string literal and needs no owner.
AppContext build_context(const AssetStore& assets) {
    AppContext context;
    context.identifier = kAppIdentifier;
    context.page_script = kPageScript;
    context.assets = &assets;
    return context;
}

std::string start_url(const AppContext& context) {
    return std::string(kAppOrigin) + "/" + std::string(context.window.url);
}

bool is_app_uri(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    std::string_view rest = uri.substr(kAppOrigin.size());
    // The prefix alone would also match a longer host name, so the origin must end there or be
    // followed by a slash. A rest such as ".x/" is refused.
    return rest.empty() || rest.front() == '/';
}

}  // namespace qor::shell
