// A server object for the window tests: its start outcome and reader state are
// set by the test, and its construction and destruction are recorded in order.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/CServerObject.h"

class FakeServer : public TServerObject {
 public:
  FakeServer(std::string error, std::vector<std::string>* events, int id,
             std::string state_text = "Verbindungsfehler")
      : error_(std::move(error)), state_text_(std::move(state_text)), events_(events), id_(id) {}
  ~FakeServer() override { events_->push_back("destroy " + std::to_string(id_)); }
  std::string ErrorText() const override { return error_; }
  bool RestartPending() const override { return restart_; }
  void SetRestartPending(bool pending) override { restart_ = pending; }
  int32_t FaultCount() const override { return faults_; }
  std::string GetStateText() const override { return state_text_; }
  TStationStatus Status() const override { return status_; }

  std::string error_;
  std::atomic<bool> restart_{true};
  std::atomic<int32_t> faults_{0};
  std::string state_text_;
  TStationStatus status_;
  std::vector<std::string>* events_;
  int id_;
};
