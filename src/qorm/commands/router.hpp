#pragma once
// What every family's router is made of: an exhaustive std::visit over the
// family's subcommands, one arm per verb, so a new verb that has no arm does
// not compile.
//
//   boost::asio::awaitable<void> run(const Context& ctx, cli::WorkCommands cmd, ConfigChoice choice) {
//       using W = cli::WorkCommands;
//       co_await std::visit(Overloaded{
//           [&](W::Add& c) { return add::run(ctx, std::move(c.args), choice); },
//           [&](W::List& c) { return list::run(ctx, std::move(c.args), choice); },
//       }, cmd.value);
//   }

#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace qorm::commands {

/// One call operator per arm.
template <class... Arms>
struct Overloaded : Arms... {
    using Arms::operator()...;
};

/// An arm whose command has nothing to await.
boost::asio::awaitable<void> done();

}  // namespace qorm::commands
