#pragma once
// Speaking through speech-dispatcher, the server Orca itself speaks through: the route for
// texts whose window is not on screen, where no label of it can show.

#include <cstdint>
#include <string>

namespace osmund::dispatcher {

// Hands a prepared text to the speaking thread and returns at once. Priority 10 waits behind
// what waits; 50 replaces what waits; anything else replaces what waits and cuts off our own
// text being spoken. Any thread.
void say(std::string text, std::uint8_t priority);

}  // namespace osmund::dispatcher
