/*
 * Runs customer import files through the registered job and checks the custinfo rows and listed
 * message numbers that result. The engine has to be running and the job registered before a file
 * is processed, which SetUp sees to. Each test then writes CustIn.del, runs the job and reads the
 * table back. Rows stay in the table between runs of one test, so a later file acts on what an
 * earlier one stored.
 */
#include "imports/customerimport.h"

#include <gtest/gtest.h>

#include "imports/master_fixture.h"

namespace vy::imports::testing {
namespace {

// action, custcode, name, address1, address2, city, state, zip, country, shipinstru,
// maxbndlwt, delphone, emailaddr
class CustomerImport : public MasterImportTest {
 protected:
  void SetUp() override {
    engine_on();
    register_customer_import(jobs, std::chrono::milliseconds(0));
  }
  void run() { jobs.run(*engine, "parse_customerin_file", {""}); }
  Row only() {
    const auto rows = table("custinfo");
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? Row{} : rows[0];
  }
};

TEST_F(CustomerImport, AddsCustomersAsTheFileGivesThem) {
  file("CustIn.del", {R"("A","Acme1","Acme Ltd","1 Road","","Town","ST","12345","US","Call first",4000,"555","a@b.c")"});
  run();
  const Row r = only();
  EXPECT_EQ(trimmed(r, "custcode"), "Acme1");
  EXPECT_EQ(trimmed(r, "address1"), "1 Road");
  EXPECT_EQ(r.at("maxbndlwt").asNumber(), 4000);
  EXPECT_FALSE(std::filesystem::exists(data_ + "/CustIn.del"));
}

TEST_F(CustomerImport, ALowerCaseCodeFindsTheStoredCustomerAndAChangeStoresItsCase) {
  file("CustIn.del", {R"("A","ACME1","Acme Ltd","1 Road")"});
  run();
  file("CustIn.del", {R"("A","acme1","Other")"});
  run();
  EXPECT_EQ(trimmed(only(), "name"), "Acme Ltd");
  EXPECT_TRUE(listed("10172"));
  // A small c is taken as the change action, and the empty address column leaves the stored 1 Road
  // in place.
  file("CustIn.del", {R"("c","acme1","Acme Two","")"});
  run();
  const Row r = only();
  EXPECT_EQ(trimmed(r, "custcode"), "acme1");
  EXPECT_EQ(trimmed(r, "name"), "Acme Two");
  EXPECT_EQ(trimmed(r, "address1"), "1 Road");
}

TEST_F(CustomerImport, ChangeOfAMissingCustomerAddsItAndDeleteRemovesIt) {
  file("CustIn.del", {R"("C","NEW","New one")"});
  run();
  EXPECT_EQ(trimmed(only(), "custcode"), "NEW");
  EXPECT_TRUE(listed("10173"));
  file("CustIn.del", {R"("D","new")", R"("D","NONE")", R"("Q","X")"});
  run();
  EXPECT_TRUE(table("custinfo").empty());
  EXPECT_TRUE(listed("10174"));
}

}  // namespace
}  // namespace vy::imports::testing
