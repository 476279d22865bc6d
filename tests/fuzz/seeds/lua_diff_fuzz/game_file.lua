
FernhollowDB = {
	["version"] = 3,
	["chars"] = {
		["Káthel-Silvermoon"] = {
			["link"] = "1A2B-3C4D",
			["sessions"] = {
				["Káthel-Silvermoon:2024:raid:17"] = "{\"v\":2,\"char\":\"Káthel\",\"note\":\"Pulled \\\"the boss\\\" early\\nwiped\",\"events\":[{\"t\":12,\"value\":3.5}]}",
				["Káthel-Silvermoon:2024:delve:18"] = "{\"v\":2,\"loot\":[]}",
			},
			["seen"] = {
				1700000123, -- [1]
				1700000456, -- [2]
			},
		},
	},
	["relay"] = {
		["Anka-Draenor:2024:pvp:3"] = {
			["code"] = "0A1B2C3D",
			["b64"] = "eyJ2IjoyfQ==",
			["from"] = "Anka-Draenor",
		},
	},
}
FernhollowCharDB = nil
