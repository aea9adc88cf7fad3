// Start-up of the plain language: the front end calls InstallPlainLanguage
// once, before any line runs, and from then on every plain line (the
// router's non-namespaced lines, product-word prefixes, the command-line
// road's command words) goes through the plain dispatcher, with help, the
// translator, the guided footer and the manual behind it.
#pragma once

void InstallPlainLanguage();
