// The XML import run: `parse_xml_file` reads every stable file matching the XML file setting
// into the import work tables (`xml2tabl`) and then applies them through the single imports'
// processors in the order customers, materials, product codes, orders, bundles, parts, coils,
// so that later rows find what earlier ones created. Parts whose holes fit no tool leave every
// part of the run unapplied (11715), the rest is applied. Files that cannot be read go to the
// error folder beside them; read files are erased. Comm group '0' only.
#pragma once

#include <chrono>
#include <memory>

#include "imports/bundleimport.h"
#include "imports/coilimport.h"
#include "imports/orderimport.h"
#include "imports/partimport.h"

namespace vy::imports {

// The imports whose processors the run calls (the order import also shares its path flag).
struct XmlImportServices {
  std::shared_ptr<OrderImport> orders;
  std::shared_ptr<PartImport> parts;
  OrderNotify notify;
  CoilHistory history;
};

class XmlImport {
 public:
  explicit XmlImport(XmlImportServices services) : services_(std::move(services)) {}
  // `file`: the XMLImportFile setting ("" means "XMLImport.XML").
  void parse_xml_file(link::vycomm& e, const std::string& file);

  std::chrono::milliseconds settle{2000};

 private:
  XmlImportServices services_;
};

// "parse_xml_file" (file) into the registry.
void register_xml_import(link::JobRegistry& jobs, std::shared_ptr<XmlImport> import);

}  // namespace vy::imports
