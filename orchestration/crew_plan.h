// The seats a crew really has, and which of them a tick rule's message goes
// to. The rules name standard seats (-f1 breaks tasks down, -f2 reviews,
// -o1 distributes, -s1 and -o1 take escalated leaves, -h1 picks up the
// operator's questions), but a plan need not start them: the default plan
// has no fable seat at all. A message for a seat the crew does not have goes
// to the seat that plays its role in the crew, else to the crew's lead.
//
// The crew state file keeps the seats its spawns started ("seats=" line:
// "<bot name>:<role>" entries, the lead first). Pure text work here.
#pragma once

#include <string>
#include <vector>

struct CrewSeat {
  std::string bot;   // the name the bot really got
  std::string role;  // the plan's role word
};

// The entries of a "seats=" value; malformed entries are left out.
std::vector<CrewSeat> ReadCrewSeats(const std::string& text);
std::string CrewSeatsText(const std::vector<CrewSeat>& seats);

// The seats of `kept` in order, then those of `added` whose bot is not
// among them.
std::vector<CrewSeat> MergeCrewSeats(const std::vector<CrewSeat>& kept, const std::vector<CrewSeat>& added);

// The bot a rule addressed to crew + "-" + suffix reaches: that seat when
// the crew has it; else the first seat whose role is the suffix's model
// class (f fable, o opus, s sonnet, h haiku), else the first whose suffix
// starts with the same letter; else the lead. A crew with no recorded seats
// (never spawned through the route) is addressed by the standard names.
std::string RuleSeat(const std::string& crew, const std::vector<CrewSeat>& seats, const std::string& suffix);

// RuleSeat with the seats the crew's state file records.
std::string CrewRuleSeat(const std::string& crew, const std::string& suffix);
