#include "run/shell.h"

#include "run/command_interpreter.h"

#include <cerrno>
#include <string>

namespace zorvin {

void run_shell(Host& host, DosDirectory& directory, std::string_view command, Location where) {
  constexpr std::size_t k_max_command = 124;
  if (command.size() > k_max_command) {
    raise_failure(k_illegal_function_call, where, std::string(command));
  }
  std::optional<std::string> interpreter = host.environment("COMSPEC");
  if (!interpreter) {
    if (!run_builtin_command(host, directory, command)) {
      raise_failure(k_illegal_function_call, where, std::string(command));
    }
    return;
  }
  int error = host.run_program(*interpreter, {"/C", std::string(command)});
  directory.forget();
  if (error == ENOMEM || error == EAGAIN) {
    raise_failure(k_out_of_memory, where, *interpreter);
  }
  if (error != 0) {
    raise_failure(k_illegal_function_call, where, *interpreter);
  }
}

} // namespace zorvin
