// The name of a card's command lock, shared by the driver library, which holds it around the
// card's register work, and the programs, which ask it why a card was left unopened.
#pragma once

#include <cstdint>
#include <string>

// "QM48P3_CARD_0_COMMAND_MUTEX" for card 0.
inline std::string CardCommandMutexName(int32_t cardIndex)
{
    return "QM48P3_CARD_" + std::to_string(cardIndex) + "_COMMAND_MUTEX";
}
