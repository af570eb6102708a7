// What every test of the jog core's press starts from: a scripted server that answers the status
// read with elevation 30 and parallactic angle 50 and "OK" to everything else, a client held
// open on it, and a ledger in a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeZenta.h"
#include "Ledger.h"
#include "Press.h"
#include "TestEnv.h"
#include "VelkIO.h"

class PressFixture : public testing::Test {
protected:
  explicit PressFixture(const char* folder) : dir(testenv::freshDir(folder)) {
    server.on("telel", FakeZenta::answer("30"));
    server.on("telpa", FakeZenta::answer("50"));
    server.setDefault(FakeZenta::answer("OK"));
  }

  // elsign +1 and offset 0: the position angle is the elevation read (30); a fixed clock so that
  // the ledger's times can be compared.
  jog::PressSettings baseSettings() {
    jog::PressSettings s;
    s.program = "test";
    s.config.elsign = 1;
    s.config.offset = 0;
    s.config.parity = 1;
    s.ledger = &ledger;
    s.followTarget = false;
    s.clock = [] { return 500.0; };
    return s;
  }

  jog::PressOutcome step(jog::Direction d, double size, const jog::PressSettings& s,
                         bool readProbesFirst = false) {
    jog::PressRequest r;
    r.plan = [&](double pa) { return jog::planDirection(d, size, 1, s.config, pa); };
    r.readProbesFirst = readProbesFirst;
    return jog::press(*tcs, r, s);
  }

  FakeZenta server;
  std::shared_ptr<VelkIO> tcs = std::make_shared<VelkIO>("127.0.0.1", server.port(), true);
  std::string dir;
  jog::LedgerFile ledger{dir + "/ledger", false};
};
