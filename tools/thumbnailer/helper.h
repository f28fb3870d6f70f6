#pragma once
// The thumbnail helper's loop: answers requests on its standard input (a
// stream socket shared with standard output) until the program closes it:
// thumbnails (media/thumbnailprotocol.h), and the text and facts of files
// (storage/contentreading.h). The input of each request arrives as a
// descriptor; the helper never sees a path. The helper itself decodes
// nothing: it forks one child per input, which decodes that input alone,
// answers over a channel of its own and ends. Each child is forked ahead,
// while the input before it decodes, and prepares itself before its input
// is sent to it; what decoding loads once (plugins, tables) the helper
// loads before it answers ready, from pictures of its own, so that every
// child starts with it.
//
// Options:
//   --memory-limit-mb=N  address space limit (default 2048)
//   --locale=NAME        the language text is matched in (ll_CC)
//   --hang-on=SUFFIX     (tests) never answer for a name with this ending
//   --crash-on=SUFFIX    (tests) crash on a name with this ending
//   --one-process        (measures, tests) decode every input in the
//                        helper itself, one after the other

#include <QString>

#include <functional>
#include <optional>

namespace tarnwick::thumbnailer {

// Looks at each input before it is decoded; an answer it gives is sent as the
// request's failure instead of decoding (tests build a helper with one).
using InputHook = std::function<std::optional<QString>(int descriptor)>;

int run(int argc, char** argv, const InputHook& hook = {});

} // namespace tarnwick::thumbnailer
