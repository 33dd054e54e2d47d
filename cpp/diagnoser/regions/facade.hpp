// The front-end method set shared by the diagnostic front ends: a class that stores its settings,
// builds one worker at `fit` by the exact text of its `method`, and answers queries by refitting
// that worker for the one or two features named (`parse_params`, `diagnose`, `show`,
// `diagnose_plot`, `diagnose_result`). A front end supplies its worker table, the worker's record
// method and, optionally, the "type" entry of its result record.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "pyglue/class_builder.hpp"

namespace velto::glue {

namespace py = pybind11;

// One keyword the worker is built with: its name and a fixed value, or a null value for "the
// front end's attribute of that name", read when the worker is built.
using WorkerKeyword = std::pair<std::string, py::object>;

// Keywords that all pass front-end attributes of their own names.
std::vector<WorkerKeyword> attribute_keywords(std::vector<std::string> names);

struct WorkerEntry {
  std::string method;                   // the exact text of `method`
  std::string class_name;               // module attribute looked up when the worker is built
  std::vector<WorkerKeyword> keywords;  // passed by keyword, in this order
};

struct FrontEndTable {
  std::vector<WorkerEntry> workers;
  std::string record_method;  // the worker method whose record `diagnose_plot` returns
  py::object type;            // the result record's "type" entry; null: no such entry
};

// Adds `fit`, `parse_params`, `diagnose`, `show`, `diagnose_plot` and `diagnose_result`.
void add_facade_methods(ClassBuilder& cls, FrontEndTable table);

// The record a renderer draws (`diagnose_result` of a graph's static methods): a dict, as the
// front end's `diagnose_plot` or `diagnose_result` returns it; anything else is a TypeError naming
// the argument and the method whose record it expects.
void check_record(py::handle record, const char* from_method);

// The result renderer: prints `head` followed by the record's threshold formatted "0.5f" (the
// line is complete before anything is printed, so an unformattable threshold prints nothing),
// then displays the record's "data", or an empty HTML widget when "data" is a text.
void print_result(py::handle record, py::object head);
// The same with the threshold already read by the caller, for a renderer that reads every entry
// before it builds its line.
void print_result(py::handle record, py::object head, py::handle threshold);

}  // namespace velto::glue
