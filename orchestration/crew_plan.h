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

// The seat a leaf of `seat` escalates to: a haiku seat's goes to the crew's
// -s1, a sonnet seat's to its -o1, when that seat is of a higher tier than
// the leaf's seat; else to the crew's seat of the nearest tier above it
// (tiers from low to high: haiku, sonnet, opus, fable; the first recorded
// seat of that tier). "" when there is none, or the seat is of neither
// tier: the operator takes the leaf. Never the lead as a last resort: a
// leaf only goes up. A seat's tier is its recorded role when that is a
// model class, else the letter after crew + "-" in its name (so a crew
// with no recorded seats has the standard ones, and "crew-s1-2" is a
// sonnet seat), or after its last "-" when it is named after another crew.
std::string EscalationSeat(const std::string& crew, const std::vector<CrewSeat>& seats, const std::string& seat);

// EscalationSeat with the seats the crew's state file records.
std::string CrewEscalationSeat(const std::string& crew, const std::string& seat);
