#pragma once

// Which pipe an open handle is, from the name the system gives the handle's object. Many
// spellings lead to one pipe (letter case, "..", "\\?\GLOBALROOT\Device\NamedPipe\...",
// device paths), and the system resolves them, not the text: so whether the server check
// is due is decided from what was opened, never from how it was spelt.

#include <string_view>

namespace Sorvane::Cli {

enum class OpenedPipe {
  TheServicePipe,
  AnotherLocalPipe,  // a pipe of this machine's pipe file system under another name
  CannotTell,        // anything else: another device (a pipe across the network), or a name
                     // the system might fold differently from us
};

// `objectName`: the object's name in UTF-8 as the system reports it, such as
// "\Device\NamedPipe\kestrand\sorvane\service". The pipe file system compares names without
// regard to letter case, by its own table; only ASCII names are compared here, and any
// other is CannotTell, so that the check is made rather than skipped.
OpenedPipe IdentifyOpenedPipe(std::string_view objectName);

}  // namespace Sorvane::Cli
