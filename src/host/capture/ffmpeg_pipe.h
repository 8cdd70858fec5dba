// An encoder process fed through one pipe on its standard input (pictures and sound in one
// stream, see raw_stream.h), written without blocking (poll) so that an encoder that ends or
// stops is noticed while a write waits.
//
// The encoder runs in a process group of its own, so a terminal's Ctrl+C or hang-up reaches only
// this program, which then finishes the encoder itself. It writes into a file that this program
// opened (its descriptor 4), never into a name it could read as a protocol or a link it could
// follow. Its error messages come back on a pipe; an encoder that ends or is stopped, or that
// takes nothing for a second after an error or for a few seconds without one, is reported with
// its status and its first message instead of being waited for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tesmarak {

// The full path of `program` in the directories of PATH, or "" when it is not there.
std::string find_program(const std::string& program);

// The name under which the encoder writes the file it was handed (its descriptor 4).
inline constexpr const char* ENCODER_OUTPUT = "file:/proc/self/fd/4";

struct EncoderPipe {
    pid_t pid = -1;
    int input_fd = -1;  // our end of the child's stdin
    int error_fd = -1;  // our end of the child's stderr
    bool stopped = false;  // the child was stopped by a signal (and not continued since)
    std::string program;
    std::string messages;  // what the child wrote on stderr (the start of it)
    int status = -1;       // the child's wait status once it has ended
};

// Starts `program` (a full path) with `arguments` (argv[1]...), without a shell, its output
// written into `output_fd`.
bool encoder_start(EncoderPipe& pipe, const std::string& program, const std::vector<std::string>& arguments,
                   int output_fd, std::string& error);
// Writes all of `bytes` into the child's input.
bool encoder_write(EncoderPipe& pipe, const void* bytes, std::size_t size, std::string& error);
// Closes the input and waits for the child; false unless it exits with 0.
bool encoder_finish(EncoderPipe& pipe, std::string& error);
// Closes the pipes and ends the child at once (after a failure).
void encoder_abandon(EncoderPipe& pipe);

}  // namespace tesmarak
