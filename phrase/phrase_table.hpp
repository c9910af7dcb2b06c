// The phrase protocol's replies: the text for each number that has one, and "" for the rest.
#pragma once

#include <cstdint>
#include <string_view>

constexpr std::string_view phrase_for(std::int32_t number)
{
    switch (number) {
    case 1:
        return "mivex666";
    case 2:
        return "ruko good";
    case 3:
        return "mivex888";
    case 4:
        return "bye";
    default:
        return "";
    }
}
