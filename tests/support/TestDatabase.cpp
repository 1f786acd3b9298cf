// Test support: private databases built from the fixture schemas.
