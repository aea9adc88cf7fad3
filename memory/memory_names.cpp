#include "memory/memory_names.h"

#include "interpreter/console.h"
#include "memory/context.h"
#include "memory/registry.h"
#include "memory/topics.h"
#include "platform/files.h"
#include "support/chat_name_rule.h"

std::string NewContextNameFault(Console& console, const std::string& name) {
  std::string fault = NameCharacterFault(name, "context name");
  if (fault.empty() || console.memoryContexts.count(name) != 0 ||
      platform::Lstat(ContextFolderOf(name)).kind == platform::FileKind::Dir)
    return "";
  return fault;
}

std::string NewTopicNameFault(MemoryContext& context, const std::string& topic) {
  std::string fault = NameCharacterFault(topic, "topic");
  if (fault.empty()) return "";
  ContextHold hold(context);
  return FindTopic(context, topic) != nullptr ? "" : fault;
}
