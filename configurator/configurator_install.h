// Hands the configurator's families to the interpreter at start-up: claude.*,
// callsigns.*, config.*, spawn and the model chooser's answer.
#pragma once

void InstallConfigurator();
