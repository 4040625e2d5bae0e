//! The configuration of the Filesystem Scanner CLI Applications: one tree of plain data structures with
//! their defaults, shared by the command line, the config file, the merge of the two and the dump.
#pragma once

#include <cli_configs/config/dal.hpp>
#include <cli_configs/config/log.hpp>
#include <cli_configs/config/logic.hpp>
#include <cli_configs/config/runtime.hpp>
#include <cli_configs/config/scanner_config.hpp>
#include <cli_configs/config/sink.hpp>
#include <cli_configs/config/webhooks.hpp>
