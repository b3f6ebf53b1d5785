#include "dos/shell.h"

#include "dos/command_interpreter.h"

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
    BuiltinResult result = run_builtin_command(host, directory, command);
    if (!result.known) {
      raise_failure(k_illegal_function_call, where, std::string(command));
    }
    if (result.refusal != 0) {
      // Its output would go through a link or into someone else's file.
      raise_host_failure(result.refusal, where, result.target);
    }
    return;
  }
  HostStatus ran = host.run_program(*interpreter, {"/C", std::string(command)});
  directory.forget();
  if (ran.error == ENOMEM || ran.error == EAGAIN) {
    raise_failure(k_out_of_memory, where, *interpreter);
  }
  if (!ran.ok()) {
    raise_failure(k_illegal_function_call, where, *interpreter);
  }
}

} // namespace zorvin
