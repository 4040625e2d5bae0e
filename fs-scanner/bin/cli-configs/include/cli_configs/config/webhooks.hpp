//! Configurations of the HTTP server and webhook applications.
#pragma once
