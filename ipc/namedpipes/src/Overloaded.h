#pragma once

// The server's actions are variants; each visit gives one handler per kind.

namespace Sorvane::Windows::IPC::NamedPipes::v0_1 {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace Sorvane::Windows::IPC::NamedPipes::v0_1
