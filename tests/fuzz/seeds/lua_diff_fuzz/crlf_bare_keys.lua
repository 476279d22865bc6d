
-- Fernhollow SavedVariables
FernhollowDB = {
	version = 3,
	build = 0x2B0F,
	settings = {
		minimap = true,
		scale = 8.4999999999999998e-01,
		hidden = false, -- a comment
		nil = 1,
	},
	["chars"] = {
	},
}
