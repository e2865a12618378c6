#pragma once

#include <chrono>

// Every delay of the supervisor and the status model, with the real figures
// as defaults. Tests pass shorter ones; nothing else changes them.
struct Timings {
    using ms = std::chrono::milliseconds;

    // Restart after an exit nobody asked for.
    ms restartAfterCleanExit{1000};
    ms restartAfterFailure{5000};
    // A run shorter than this counts as a quick exit; the fifth in a row ends
    // the restarts.
    ms quickExitLimit{30000};
    int quickExitsBeforeGivingUp = 4;
    // SIGKILL after SIGTERM.
    ms killAfter{8000};
    // Port wait before a launch and the wait for stray servers to end.
    ms portWaitInterval{500};
    int portWaitProbes = 20;
    // One probe of the port: a connection neither accepted nor refused by
    // then counts as busy. Shorter than a pass of the port wait, which it
    // is part of.
    ms portProbeLimit{300};
    ms strayWaitInterval{500};
    int strayWaitPasses = 20;
    // stopAndWait().
    ms stopWaitInterval{250};
    int stopWaitTries = 40;

    // Status polling.
    ms pollInterval{5000};
    ms followUpInterval{2500};
    int followUpPolls = 12;
    // After the program's own launch of the server: often, until the first
    // answer, so that the status shows as soon as the server is up rather
    // than at the first follow-up.
    ms launchPollInterval{200};
    int launchPolls = 150;
    ms statusTimeout{8000};
    ms connectedTimeout{4000};

    // Log window reload.
    ms logReload{2000};
};
