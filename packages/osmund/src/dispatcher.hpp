#pragma once
// Speaking through speech-dispatcher, the server Orca itself speaks through: the route for
// texts whose window is not on screen, where no label of it can show. Taken only while a screen
// reader runs; without one the texts are dropped.

#include <cstdint>
#include <string>

namespace osmund::dispatcher {

// Hands a prepared text to the speaking thread and returns at once. Priorities 10 and 50 wait
// their turn behind our texts and beside the reader's; anything else drops what of ours waits
// and cuts off our own text being spoken. Any thread.
void say(std::string text, std::uint8_t priority);

}  // namespace osmund::dispatcher
