// The normal mode after the lock: connect to the terminal host (waiting
// quietly while there is none) and run the drive loop on one io_context.
#include "velkor/normal_mode.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>

#include "velkor/drive.hpp"
#include "velkor/tmux_host.hpp"

namespace velkor::daemon {

int normal_mode() {
  asio::io_context io;
  host::TmuxHost app(io.get_executor());
  std::exception_ptr failure;
  asio::co_spawn(
      io,
      [&app]() -> asio::awaitable<void> {
        co_await app.connect();
        co_await drive(app);
      },
      [&](std::exception_ptr error) {
        failure = error;
        io.stop();
      });
  io.run();
  // `drive` never returns; only a failed start reaches this point.
  if (failure) std::rethrow_exception(failure);
  return 1;
}

}  // namespace velkor::daemon
