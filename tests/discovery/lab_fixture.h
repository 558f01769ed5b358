#pragma once

#include "netlab/net_lab.h"

#include <gtest/gtest.h>

#include <memory>

namespace quorvel::test {

// A test that runs on a private network of its own (see NetLab); it fails, saying why, where
// no such network can be made.
class LabTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::optional<QString> reason = lab::unavailableReason())
            FAIL() << "cannot run discovery off the real network: " << reason->toStdString();
        m_lab = std::make_unique<lab::NetLab>();
    }

    lab::NetLab &lab() { return *m_lab; }

private:
    std::unique_ptr<lab::NetLab> m_lab;
};

} // namespace quorvel::test
