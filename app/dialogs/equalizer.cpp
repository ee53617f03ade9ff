#include "app/dialogs/equalizer.hpp"

#include "core/model/eq_presets.hpp"

namespace sm::dialogs::equalizer {

const std::array<EqPreset, 26>& preset_order() {
    using P = EqPreset;
    static const std::array<EqPreset, 26> order{
        P::Techno,   P::SoftRock,       P::Soft,       P::Ska,          P::Rock,       P::Reggae,
        P::Pop,      P::Party,          P::Loudness,   P::Live,         P::LargeHall,  P::LaptopSpeakers,
        P::FullTreble, P::FullBassTreble, P::FullBass, P::Dance,        P::Club,       P::Classical,
        P::Flat,     P::BassBoost,      P::TrebleBoost, P::BassAndTreble, P::Voice,    P::Warm,
        P::Clarity,  P::Custom,
    };
    return order;
}

std::vector<std::string> preset_names() {
    std::vector<std::string> names;
    for (EqPreset p : preset_order()) names.emplace_back(eq_presets::display_name(p));
    return names;
}

}  // namespace sm::dialogs::equalizer
