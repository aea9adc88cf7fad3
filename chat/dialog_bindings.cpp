#include "chat/dialog_bindings.h"

#include "support/json.h"

std::map<std::string, DialogBinding>& DialogBindings = *new std::map<std::string, DialogBinding>;

void SetDialogBinding(const std::string& channel, const std::string& ctx, const std::string& topic) {
  DialogBindings[channel] = DialogBinding{ctx, topic};
}

std::string DialogBindingsJson() {
  std::string items;
  for (const auto& [channel, binding] : DialogBindings) {
    if (!items.empty()) items += ",";
    items += "{\"channel\":\"" + JsonEscape(channel) + "\",\"ctx\":\"" + JsonEscape(binding.ctx) +
             "\",\"topic\":\"" + JsonEscape(binding.topic) + "\"}";
  }
  return "{\"ok\":true,\"bindings\":[" + items + "]}";
}
