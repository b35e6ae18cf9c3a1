#include "platform/interruption.hpp"

// Placeholder: the handlers come with their own change.
namespace pull::platform {

void handle_interruptions(std::string) {}
void hold_interruptions() {}
bool interruption_requested() { return false; }
removal_on_interruption::removal_on_interruption(const std::string&) {}
removal_on_interruption::~removal_on_interruption() { (void)slot_; }

}  // namespace pull::platform
