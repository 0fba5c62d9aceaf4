// The loopback subnets 127.0.K.0/24 of the tests and benchmarks, in one table, so that they
// run side by side and no two share a subnet by accident: the ports are fixed (45454 for the
// program, 45455 for an amplifier), the addresses are not. A user binds 127.0.K.1 as the
// program and puts its simulated amplifiers on 127.0.K.2, 127.0.K.3, ...
//
//   constexpr TestNet net = test_net("bench_clone");  // a benchmark, by its program's name
//   SimSession s(own_net().k());                      // a test, by its own name (own_net.hpp)
//
// The table is checked when compiling: a user named twice, or two users sharing a subnet,
// do not compile. Not in it: 127.0.0.1, for tests on free ports, and the addresses a test
// gives itself in network namespaces of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qor::test {

// The subnets first, first + 1, ..., first + count - 1 of one user.
struct TestNet {
    std::string_view user;  // a test ("Suite.Name"), a benchmark program, or a reserved range
    std::uint8_t first = 0;
    std::uint8_t count = 1;

    // K of the user's subnet i.
    constexpr std::uint8_t k(std::size_t i = 0) const {
        if (i >= count)
            throw std::out_of_range(std::string(user) +
                                    " uses more subnets than it has in test_networks.hpp");
        return static_cast<std::uint8_t>(first + i);
    }
    // Host `host` of subnet i, as a number and as text ("127.0.K.host").
    constexpr std::uint32_t ip(std::uint8_t host, std::size_t i = 0) const {
        return (std::uint32_t{127} << 24) | (std::uint32_t{k(i)} << 8) | host;
    }
    std::string text(std::uint8_t host, std::size_t i = 0) const {
        return fmt::format("127.0.{}.{}", k(i), host);
    }
};

inline constexpr TestNet kTestNets[] = {
    // Benchmarks (bench/): one program at a time uses its subnets.
    {"bench_dispatch Sessions64", 90},
    {"bench_storm", 91},
    {"bench_ws_fanout", 92},
    {"bench_window_events", 93},
    {"bench_tablet_clone", 94},
    {"bench_dispatch DispatchToWire", 95},
    {"bench_clone", 96, 2},  // the amp-sim program, then the simulator in the process
    {"bench_session_load", 98},
    {"bench_dispatch", 99},
    {"bench_fir_upload", 67, 2},

    // The session worker and its jobs (app/tests/session).
    {"SessionWorker.ConnectsWithStateThenConnectedAndIgnoresASecondConnect", 100},
    {"SessionWorker.DropsAnAmplifierWithoutStateOnlyAfterMoreThanTwoSeconds", 101},
    {"SessionWorker.DropsASilentAmplifierAtThreePointFiveSeconds", 102},
    {"SessionWorker.PollsEveryFiftyMillisecondsWhileAnsweredAndEveryThreeHundredWhileNot", 103},
    {"SessionWorker.PacesWritesAndMergesTheSameSetting", 104},
    {"SessionWorker.KeepsStoresToDifferentSlotsApart", 105},
    {"SessionWorker.RequestsTheStateOneSecondAfterTheLastWrite", 106},
    {"SessionWorker.DisconnectsAndStopsWithEveryAmplifierReported", 107},
    {"SessionJobs.BackupReadsTheWholeMemoryWithProgress", 110},
    {"SessionJobs.EndsAFaultyBackupWithTheCollectorsText", 111, 3},
    {"SessionJobs.ASilentBackupEndsAfterFourSecondsAndPausesTheSilenceRule", 114},
    {"SessionJobs.RefusesJobsForAmplifiersNotReadyOrBusy", 115},
    {"SessionJobs.RefusesAnUploadWithoutDataWhenItArrives", 116},
    {"SessionJobs.RestoresTheWholeMemoryWithProgressAndRereadsTheState", 117},
    {"SessionJobs.RetriesAFirUploadWhoseAcknowledgementsAreLost", 118},
    {"SessionJobs.GivesUpAFirUploadAfterThreeUnansweredSends", 120},
    {"SessionWorker.AcknowledgesStrangersAndReportsDatagramsThatDoNotJoin", 121},
    {"SessionWorker.DropsADatagramWhoseAcknowledgementCannotBeSentAndGoesOn", 122},
    {"SessionWorker.CountsASignalDuringTheWaitAsNothingReceived", 123},
    {"SessionWorker.SupervisesEveryFiveMillisecondsUnderAStreamThatEndsEveryTurn", 124},
    {"SessionWorker.GivesAFirBlockTheChannelOfTheOldestRead", 125},
    {"SessionWorker.ReportsScenesSlotsAndLevels", 126},
    {"SessionWorker.DropsAnAmplifierWhoseStateCannotBeUsed", 127, 2},
    {"SessionWorker.GoesOnWithABrokenRegistry", 129},
    {"SessionWorker.JoinsSegmentsInAnyOrder", 130},
    {"SessionWorker.ConnectsSixtyFourAmplifiersAtOnce", 131},
    {"SessionWorker.AFloodOfRefusedDatagramsWritesAFewLinesAndTheirCount", 132},
    {"SessionWorker.RenewsLastSeenOnlyByAcknowledgementsAndCompleteReplies", 133, 4},
    {"SessionJobs.UploadsTakeOnlyTheAcknowledgementOfTheWaitingDatagram", 40, 10},

    // The search (app/tests/network).
    {"Discovery.SearchesOnAnOwnSocketAndKeepsTheFirstReplyOfEachAddress", 140},
    {"Discovery.NamesThePortWhenItIsTaken", 141},
    {"Discovery.SearchesThroughTheRunningSessionAndListsServedAmplifiers", 142},
    {"Discovery.GivesUpWhenTheSessionDoesNotAnswer", 143},

    // The UDP socket (app/tests/network).
    {"UdpSocket.BindingATakenPortFailsWithThePortText", 144},
    {"UdpSocketPair.SendsAndReceivesOnLoopback", 145},
    {"UdpSocketPair.ARaisedWakeupEndsTheWaitButADatagramComesFirst", 146},
    {"UdpSocket.MovedSocketKeepsItsPort", 147},
    {"UdpSocketPair.TakesAndSendsBatchesAndReportsTheDatagramThatFailed", 189},

    // Backups, clones and FIR uploads (app/tests/commands/clone_commands_test.cpp).
    {"Backups.WriteNumberedFilesOfTheWholeMemory", 150},
    {"Backups.RefuseWhatCannotBeBackedUp", 151},
    {"Backups.WithoutSessionOrAnswer", 152},
    {"Clone.FromOneAmplifierToAnotherThroughABackupFile", 153},
    {"Clone.RefusesAnotherDeviceType", 154},
    {"Clone.SourceFileChecks", 155},
    {"PreparedCloneTest.FailedUploadNamesTheSafetyBackup", 156},
    {"PreparedCloneTest.UnansweredUploadNamesTheSafetyBackup", 157},
    {"PreparedCloneTest.FailedReadBackKeepsTheSafetyBackup", 158, 2},
    {"PreparedCloneTest.DifferingReadBackKeepsTheSafetyBackup", 160},
    {"PreparedCloneTest.DisconnectedTargetLosesThePreparation", 161},
    {"PreparedCloneTest.DiscardDropsTheCloneAndItsSafetyBackup", 162},
    {"FirUpload.ReachesTheTargetOrTheSelectedDevice", 163},
    {"FirUpload.Refusals", 164},
    {"FirUpload.WorkerAbortAndTimeOut", 165},
    {"Clone.MakesTheSafetyFolderBeforeTheBackup", 166},
    {"FirUpload.AStaleAckOfTheLastUploadIsCaughtByTheReadBack", 69},
    {"FirUpload.AnUploadTheReadBackCannotConfirmEndsWithTheError", 70},

    // The command executor (app/tests/commands) and the remote server (app/tests/remote).
    {"SettingWrites.EachPutsItsDatagramOnTheWireAndTheNextDumpShowsIt", 170},
    {"SettingWrites.ChecksTargetThenSessionThenNumberThenValue", 171},
    {"SettingWrites.ASelectedAmplifierThatDroppedOutIsNotConnected", 172},
    {"SettingWrites.TheDeviceNameIsRememberedForTheAmplifierWrittenTo", 173},
    {"SessionCommands.TwoConnectsOnOneAddressShareTheSessionAndSelectTheLast", 174},
    {"SessionCommands.ConnectOnAnotherAddressEndsTheFirstSession", 175, 2},
    {"SessionCommands.ConnectReportsATakenPortAndLeavesNoSession", 177},
    {"SessionCommands.SelectNeedsADeliveredStateAndReportsTheRememberedName", 178},
    {"SessionCommands.SessionsAreOrderedByAddressAsNumbers", 179},
    {"SessionCommands.DisconnectDropsOneAmplifierOrEndsTheSession", 180},
    {"SessionCommands.DisconnectOfAnUnknownAddressEndsASessionServingNone", 181},
    {"Dispatcher.AnUnreadableTargetMeansTheSelectedAmplifier", 182},
    {"Dispatcher.BadArgumentsAnswerTheirTextAndSendNothing", 183},
    {"Dispatcher.TheGroupsAndPresetsReachTheirBodies", 184},
    {"Dispatcher.ManyCallersWhileSessionsStartAndStop", 185, 2},
    {"RemoteServerUnderIdleConnections.StillAdmitsATabletThatConnectsAnAmplifier", 187},
    {"TabletDuringAClone.SeesTheProgressAndItsMuteGoesOutWhileTheUploadRuns", 188},
    {"ServerDescriptors.AreClosedOnExecSoTheServerRestartsOnItsPort", 198},
    {"PreparedCloneTest.AnEarlierSafetyBackupStaysThroughANewCloneOfTheTarget", 199},

    // The real window (app/shell/tests/window).
    {"WindowTest.AnEndedRendererBringsThePageBackWithTheSessionUntilTheThirdInAMinute", 244},
    {"WindowTest.TextFitsItsFramesInEveryViewAtEverySize", 245},

    // The simulator against a raw client (tools/amp-sim/tests).
    {"Sim.AnswersTheStateRequestWithAnAckThenTheDumpInSixSegments", 201},
    {"Sim.AppliesAWriteToTheNextDumpAndRecordsIt", 202},
    {"Sim.SendsTheBackupOneDatagramPerAcknowledgement", 203},
    {"Sim.BackupGamesShapeThePacketStream", 204},
    {"Sim.SearchIsAnsweredOnlyForAmplifiersOfTheSendersNetwork", 205, 2},
    {"Sim.FaultSwitchesChangeWhatAPollGets", 207},
    {"Sim.WrongLengthsAndSegmentGamesShapeTheDump", 208},
    {"Sim.RestoreFirAndSlotMessagesReachTheAmplifiersMemory", 209},
    {"Sim.AMusicSeedMovesTheHeartbeatsMetersOverItsOwnTemperatures", 200},
    {"Sim.SettlesOnlyOnceEverythingSentBeforeIsHandled", 246},
    {"Sim.LosesHoldsAndZeroesAcksOnRequestAndSendsAStrayOne", 50},

    // Reserved for the page's end-to-end tests (ui/tests), which run tools/page-e2e.
    {"ui/tests/core-program.js: a free one of these for each program it starts", 210, 20},
    {"tools/page-e2e: its subnet when none is given", 230},
    {"ui/tests/presets-e2e.test.js", 237},
};

// The entry of `user`; one missing from the table throws (and does not compile where the
// call is a constant expression).
constexpr const TestNet& test_net(std::string_view user) {
    for (const TestNet& net : kTestNets) {
        if (net.user == user) return net;
    }
    throw std::invalid_argument(std::string(user) + " has no subnet in test_networks.hpp");
}

namespace detail {

constexpr bool users_named_once() {
    for (std::size_t i = 0; i < std::size(kTestNets); ++i) {
        for (std::size_t j = i + 1; j < std::size(kTestNets); ++j) {
            if (kTestNets[i].user == kTestNets[j].user) return false;
        }
    }
    return true;
}

constexpr bool subnets_apart() {
    for (std::size_t i = 0; i < std::size(kTestNets); ++i) {
        const TestNet& a = kTestNets[i];
        if (a.first == 0 || a.count == 0 || a.first + a.count > 256) return false;
        for (std::size_t j = i + 1; j < std::size(kTestNets); ++j) {
            const TestNet& b = kTestNets[j];
            if (a.first < b.first + b.count && b.first < a.first + a.count) return false;
        }
    }
    return true;
}

}  // namespace detail

static_assert(detail::users_named_once(), "a user is named twice in kTestNets");
static_assert(detail::subnets_apart(),
              "two users share a subnet in kTestNets (or one lies outside 1..255)");

}  // namespace qor::test
