// Standard output of commands.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vntksl {

// Runs the text with "/bin/bash" "-c" and answers its standard output as
// UTF-8 text, read until the command closes it; its standard error is the
// process's own. A non-zero exit status is logged and does not change the
// answer. Nothing for empty text, when bash is missing, when the command
// cannot be started, or when the output is not UTF-8.
//
// The text is run as a shell program: it must be a fixed text of the
// caller's. Never build it from input that comes from outside (names,
// addresses, file names, network replies); pass such input as separate
// arguments with outputOfCommand() instead.
std::optional<QString> outputWhenRunAsShellCommand(const QString& command);

// Runs `program` (a path, or a name looked up in PATH) with `arguments`
// exactly as given, without a shell, and answers its standard output in the
// same way.
std::optional<QString> outputOfCommand(const QString& program, const QStringList& arguments);

}  // namespace vntksl
